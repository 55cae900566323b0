// The sort's spool file cannot outlive the run: killed while its runs are on the disk, the tool
// leaves no file behind in the folder but its pack's journal, and the next run finishes the job.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "spawned_process.h"
#include "tool_fixture.h"

namespace {

namespace fs = std::filesystem;

using SpoolCliTest = EngineTest;

// Whether the process has a file open in the folder that has no name there (any more).
bool has_spool_open(pid_t pid, const std::string& folder) {
    const std::string in = fs::canonical(folder).string() + "/";
    std::error_code e;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", e)) {
        const std::string target = fs::read_symlink(fd.path(), e).string();
        if (target.rfind(in, 0) == 0 && target.size() > 10 &&
            target.compare(target.size() - 10, 10, " (deleted)") == 0)
            return true;
    }
    return false;
}

TEST_F(SpoolCliTest, KilledDuringTheSortLeavesNoSpoolFile) {
    // Keys of this many records do not fit the arena: the rebuild spills its runs.
    const ArenaSortOnly spilling;
    ASSERT_EQ(run_tool("gendbf", {"--records", "60000", "--deleted", "10", "t.dbf"}, dir_).status,
              0);
    ProcessResult g = run_tool("ntxcreate", {"--table", "t.dbf", "t.ntx", "UPPER(NAME)"}, dir_);
    ASSERT_EQ(g.status, 0) << g.err;

    auto tool = spawn_dbcrunch({"t", "t"}, dir_);
    bool spooling = false;
    while (!spooling && tool->running()) {
        spooling = has_spool_open(tool->pid(), dir_);
        if (!spooling) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(spooling) << "the job ended without a spool file";
    tool->signal(SIGKILL);
    tool->wait();

    // Beside the table and its index only the journal of the stopped pack (unless the kill
    // came as the job ended), which the next run finishes and removes.
    auto files = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename() != "T.DBF.PKJ") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(files(), (std::vector<std::string>{"t.dbf", "t.ntx"}));

    ProcessResult again = run_dbcrunch({"t", "t"}, dir_);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(files(), (std::vector<std::string>{"t.dbf", "t.ntx"}));
    EXPECT_FALSE(fs::exists(path("T.DBF.PKJ")));
    ProcessResult check = run_tool("ntxcheck", {"t", "t"}, dir_);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// DBCRUNCH_SORT_MEMORY bounds what the sort takes from the system: a sort that the arena would
// spill runs in memory by default, spills with 0, and a value that is no number of megabytes is
// named in a warning and left aside. The index is the same bytes every way.
TEST_F(SpoolCliTest, SortMemoryFromTheEnvironment) {
    ASSERT_EQ(run_tool("gendbf", {"--records", "20000", "--deleted", "10", "m.dbf"}, dir_).status,
              0);
    ASSERT_EQ(run_tool("ntxcreate", {"--table", "m.dbf", "m.ntx", "UPPER(NAME)"}, dir_).status, 0);
    struct Case {
        const char* value;  // null: not set
        const char* warning;
    };
    const Case cases[] = {
        {nullptr, ""},
        {"0", ""},
        {"64", ""},
        {"12x",
         "warning: DBCRUNCH_SORT_MEMORY=12x is not a number of megabytes: the sort takes "
         "its usual memory\n"},
        {"",
         "warning: DBCRUNCH_SORT_MEMORY= is not a number of megabytes: the sort takes its "
         "usual memory\n"},
        {"99999999999",
         "warning: DBCRUNCH_SORT_MEMORY=99999999999 is not a number of "
         "megabytes: the sort takes its usual memory\n"},
    };
    std::vector<unsigned char> first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(not set)");
        fs::copy_file(path("m.dbf"), path("t.dbf"), fs::copy_options::overwrite_existing);
        fs::copy_file(path("m.ntx"), path("t.ntx"), fs::copy_options::overwrite_existing);
        if (c.value != nullptr) setenv("DBCRUNCH_SORT_MEMORY", c.value, 1);
        ProcessResult r = run_dbcrunch({"t", "t"}, dir_);
        unsetenv("DBCRUNCH_SORT_MEMORY");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Pack Complete\nCourtesy of Quillmoor (555) 014-2967\n");
        EXPECT_EQ(r.err, c.warning);
        const std::vector<unsigned char> index = read_file(path("t.ntx"));
        if (first.empty()) first = index;
        EXPECT_TRUE(index == first);
        EXPECT_EQ(run_tool("ntxcheck", {"t", "t"}, dir_).out, "ok: 18000 keys for 18000 records\n");
    }
}

}  // namespace
