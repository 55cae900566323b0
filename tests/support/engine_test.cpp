/*
 * Gives each test a reset engine inside its own temporary folder, and offers helpers that read,
 * write, copy and compare files or capture what reaches standard error. SetUp makes the new folder
 * the current directory and TearDown goes back to the old one before deleting it, so relative
 * names in a test land in that folder.
 */
#include "engine_test.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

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
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy of the
    // pattern.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir_ = buf.data();
    fs::current_path(dir_);
}

void EngineTest::TearDown() {
    engine_reset();
    fs::current_path(old_cwd_);
    // A removal that fails is ignored rather than thrown out of the teardown.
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

std::map<std::string, std::string> folder_files_undated(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::vector<unsigned char> b = read_file(e.path().string());
        std::string bytes(b.begin(), b.end());
        const std::string name = e.path().filename().string();
        // The replacement has the same length, so later offsets stay valid. Only the lower-case
        // extension matches.
        if (e.path().extension() == ".dbf" && bytes.size() > 4) bytes.replace(1, 3, "ddd");
        out[name] = bytes;
    }
    return out;
}

void copy_fixture(const std::string& fixture, const std::string& to_path) {
    fs::copy_file(std::string(FIXTURES_DIR) + "/" + fixture, to_path,
                  fs::copy_options::overwrite_existing);
    // copy_file carries the permissions over, so the copy of a read-only fixture could not be
    // opened for writing without this.
    fs::permissions(to_path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
}

std::string on_console(bool terminal, const std::function<void()>& f) {
    int master = -1, sink = -1;
    char name[] = "/tmp/dbcrunch-console-XXXXXX";
    if (terminal) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        // The failure returns come before standard error is redirected, so there is nothing to
        // restore.
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "(no terminal)";
        sink = open(ptsname(master), O_RDWR | O_NOCTTY);
        termios t = {};
        if (sink >= 0 && tcgetattr(sink, &t) == 0) {
            // With OPOST on, the terminal would turn each newline into a carriage return and a
            // newline.
            t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            tcsetattr(sink, TCSANOW, &t);
        }
    } else {
        sink = mkstemp(name);
    }
    if (sink < 0) return "(no console)";
    // Descriptor 2 itself is redirected, so output that bypasses the C and C++ streams is caught
    // too. The duplicate is what brings the old target back.
    const int saved = dup(2);
    dup2(sink, 2);
    f();
    dup2(saved, 2);
    close(saved);
    std::string shown;
    char buf[4096];
    if (terminal) {
        close(sink);
        // Without O_NONBLOCK a read could wait for more output; now the loop ends once nothing is
        // left.
        fcntl(master, F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
            shown.append(buf, size_t(n));
        close(master);
    } else {
        // Descriptor 2 shared this file offset, which therefore stands at the end of the output.
        lseek(sink, 0, SEEK_SET);
        for (ssize_t n; (n = read(sink, buf, sizeof buf)) > 0;)
            shown.append(buf, size_t(n));
        close(sink);
        unlink(name);
    }
    return shown;
}
