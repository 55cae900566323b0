// A fault sweep from outside the process: the system calls of a job of 20,000 records whose
// rebuild spills to a spool file, failed one at a time by strace (with EIO), from the first one
// that touches the table to the end. Whatever fails, the run leaves the files as they were, as
// an uninterrupted run leaves them, or a journal from which the next run leaves them byte for
// byte as an uninterrupted run does.
//
// CI fails a spread subset (the first call of every kind, and calls spread evenly over the
// job); DBCRUNCH_STRACE_ALL=1 fails every one of them (the README's development commands).
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "strace_faults.h"
#include "tool_fixture.h"

namespace {

namespace fs = std::filesystem;

using StraceSweepTest = EngineTest;

TEST_F(StraceSweepTest, EverySystemCallFailedInTurnIsFinishedExactlyByTheNextRun) {
    if (const std::string why = strace_unusable(dir_); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(
        run_tool("gendbf", {"--records", "20000", "--deleted", "10", "master.dbf"}, dir_).status,
        0);
    ASSERT_EQ(
        run_tool("ntxcreate", {"--table", "master.dbf", "master.ntx", "UPPER(NAME)"}, dir_).status,
        0);
    const ArenaSortOnly spilling;  // the sort spills to its spool file, whose calls fail too
    const std::string work = path("work");
    fs::create_directory(work);
    auto fresh_copy = [&] {
        for (const auto& e : fs::directory_iterator(work))
            fs::remove(e.path());
        fs::copy_file(path("master.dbf"), work + "/t.dbf");
        fs::copy_file(path("master.ntx"), work + "/t.ntx");
    };

    // The calls of an uninterrupted run, and its files.
    fresh_copy();
    const auto before = folder_files_undated(work);
    ProcessResult traced = run_traced(path("trace.txt"), DBCRUNCH_EXE, {"t", "t"}, work);
    ASSERT_EQ(traced.status, 0) << traced.err;
    const auto after = folder_files_undated(work);
    const std::vector<std::string> calls = strace_calls(path("trace.txt"));
    const size_t first = strace_first_call_naming(path("trace.txt"), "\"t.dbf\"");
    ASSERT_GT(first, 0u);
    ASSERT_GT(calls.size(), first + 300);  // the whole job, spool file included

    // Which calls fail: all of them, or the first of each kind and a spread of the rest.
    const bool all = std::getenv("DBCRUNCH_STRACE_ALL") != nullptr;
    const size_t step = std::max<size_t>(1, (calls.size() - first) / 40);
    std::set<std::string> kinds;
    std::map<std::string, int> seen;
    for (size_t i = 0; i < first; ++i)
        ++seen[calls[i]];
    int swept = 0;
    for (size_t i = first; i < calls.size(); ++i) {
        const std::string& name = calls[i];
        const int nth = ++seen[name];
        // Calls that cannot fail as a program sees it (a futex call is the thread library's
        // own: a wake that failed would leave a thread waiting that the kernel never leaves).
        if (name == "exit_group" || name == "rt_sigreturn" || name == "futex") continue;
        const bool first_of_kind = kinds.insert(name).second;
        if (!all && !first_of_kind && (i - first) % step != 0) continue;
        SCOPED_TRACE("call " + std::to_string(i) + ", " + name + " #" + std::to_string(nth));
        ++swept;
        fresh_copy();
        run_failing(name, nth, DBCRUNCH_EXE, {"t", "t"}, work);
        const auto left = folder_files_undated(work);
        if (left.count("T.DBF.PKJ") == 0) {
            EXPECT_TRUE(left == before || left == after) << "no journal, and the files changed";
            continue;
        }
        ProcessResult again = run_dbcrunch({"t", "t"}, work);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_TRUE(folder_files_undated(work) == after) << "the next run's files differ";
    }
    EXPECT_GT(swept, 40);
}

}  // namespace
