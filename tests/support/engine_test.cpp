#include "engine_test.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/error/screen.h"

namespace fs = std::filesystem;

void EngineTest::SetUp() {
    engine_reset();
    screen::end_input();
    old_cwd_ = fs::current_path().string();
    std::string pattern = (fs::temp_directory_path() / "dbcrunch-test-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir_ = buf.data();
    fs::current_path(dir_);
}

void EngineTest::TearDown() {
    engine_reset();
    fs::current_path(old_cwd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool file_exists(const std::string& path) {
    return fs::exists(path);
}

void copy_fixture(const std::string& fixture, const std::string& to_path) {
    fs::copy_file(std::string(FIXTURES_DIR) + "/" + fixture, to_path,
                  fs::copy_options::overwrite_existing);
    fs::permissions(to_path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
}
