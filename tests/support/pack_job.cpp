/*
 * Runs a pack of a table and its indexes as if it were a whole program, and compares the folder's
 * files with expected images. To judge a stopped job, the files it left are put back and the job
 * is run again if a journal is among them; otherwise they must already match the state before or
 * after. Images are keyed by absolute path, so both sides of a comparison need the same folder.
 */
#include "pack_job.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "engine/error/screen.h"
#include "engine_test.h"

namespace fs = std::filesystem;

namespace {

std::string upper(std::string s) {
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool job_file(const std::string& name) {
    const std::string u = upper(name);
    return ends_with(u, ".DBF") || ends_with(u, ".NTX") || ends_with(u, ".PKJ");
}

}  // namespace

// Returns 0 on success, 1 when the start, the pack or the closing fails, and 255 when the table or
// an index cannot be opened. Either pointer may be null.
int PackJob::run(std::vector<os::IoEvent>* record, int* syncs) const {
    engine_reset();
    screen::end_input();  // every error screen is answered by Enter at once
    if (d4init() < 0) return 1;
    if (arena > 0) m4setup(arena, 0, 1);
    i4sort_memory(sort_memory);
    os::set_clock(clock);
    os::clear_faults();
    // Recording starts before the table is opened, so whatever the open itself writes is in the
    // record too.
    if (record != nullptr) os::record_io(true);
    const std::string at = dir + "/" + table;
    int status = 0;
    if (d4open_excl(at.c_str()) < 0) {
        status = 255;
    } else {
        for (const std::string& name : indexes) {
            const std::string index = dir + "/" + name;
            if (i4open(index.c_str()) < 0) {
                status = 255;
                break;
            }
        }
        if (status == 0) {
            // Selects an index only when the job has some.
            if (!indexes.empty()) i4select(d4index_newest(d4select(-1)));
            const int16_t packed = d4pack();
            // The files are closed even after a failed pack, and a failure of either step gives
            // status 1.
            const int16_t closed = d4close_all();
            if (packed != 0 || closed != 0) status = 1;
        }
    }
    if (record != nullptr) {
        os::record_io(false);
        *record = os::recorded_io();
    }
    if (syncs != nullptr) *syncs = os::calls(os::Op::sync);
    engine_reset();  // the end of the program: its files are closed
    return status;
}

FileImages folder_files(const std::string& dir) {
    FileImages out;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        if (!e.is_regular_file() || !job_file(e.path().filename().string())) continue;
        const std::vector<unsigned char> bytes = read_file(e.path().string());
        out[absolute_path(e.path().string())] = std::string(bytes.begin(), bytes.end());
    }
    return out;
}

// Makes the folder's job files equal to the images: job files without an image are removed first,
// then the images are written. Other files in the folder stay.
void put_files(const std::string& dir, const FileImages& images) {
    const std::string folder = absolute_path(dir) + "/";
    for (const auto& [name, bytes] : folder_files(dir))
        if (images.count(name) == 0) fs::remove(name);
    for (const auto& [name, bytes] : images) {
        // Images from elsewhere are skipped, and the next test skips those in subfolders.
        if (name.compare(0, folder.size(), folder) != 0) continue;
        if (name.find('/', folder.size()) != std::string::npos) continue;
        write_file(name, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    }
}

bool holds_journal(const FileImages& images) {
    for (const auto& [name, bytes] : images)
        if (ends_with(upper(name), ".PKJ")) return true;
    return false;
}

// Returns an empty string when both sets match, otherwise the first difference found. Missing and
// differing files are reported before surplus ones.
std::string compare_files(const FileImages& expected, const FileImages& got) {
    for (const auto& [name, bytes] : expected) {
        auto it = got.find(name);
        if (it == got.end()) return name + " is missing";
        if (it->second == bytes) continue;
        size_t at = 0;
        // Stops at the first unequal byte or at the end of the shorter content: "abcd" against
        // "abX" or "ab" gives 2 both times.
        while (at < bytes.size() && at < it->second.size() && bytes[at] == it->second[at])
            ++at;
        return name + " differs at byte " + std::to_string(at) + " (" +
               std::to_string(it->second.size()) + " bytes, " + std::to_string(bytes.size()) +
               " expected)";
    }
    for (const auto& [name, bytes] : got)
        if (expected.count(name) == 0) return name + " is there too";
    return "";
}

std::string check_stopped_job(const PackJob& job, const FileImages& before, const FileImages& after,
                              const FileImages& left) {
    // Only the job's own files in its folder count (a spool file has no name).
    const std::string folder = absolute_path(job.dir) + "/";
    FileImages mine;
    for (const auto& [name, bytes] : left)
        if (name.compare(0, folder.size(), folder) == 0 && job_file(name)) mine[name] = bytes;
    if (!holds_journal(mine)) {
        // Without a journal nothing can be finished later, so the files must match one state
        // completely; a mix of old and new files is refused.
        if (compare_files(before, mine).empty() || compare_files(after, mine).empty()) return "";
        return "no journal, and the files are as neither before nor after the job: " +
               compare_files(after, mine);
    }
    put_files(job.dir, mine);
    // The next job meets the leftover journal when it opens the table, and must end with the same
    // files as an undisturbed run.
    const int status = job.run();
    if (status != 0) return "the next job ended with status " + std::to_string(status);
    const std::string differs = compare_files(after, folder_files(job.dir));
    return differs.empty() ? "" : "after the next job " + differs;
}

void in_memory_folder(const std::function<void()>& set_up) {
    const char* was = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer from getenv.
    const std::string saved = was != nullptr ? was : "";
    // Where this folder does not exist, set_up runs with the usual temporary folder.
    if (fs::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
    set_up();
    // An unset variable is unset again rather than left as an empty string.
    if (was != nullptr)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}
