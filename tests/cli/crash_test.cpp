// A real crash: dbcrunch killed with SIGKILL at moments spread over its pack and rebuild loses
// no kept record, and the next run ends the job with status 0 and an index ntxcheck accepts.
//
// The size is small for CI; longer runs (the README's development commands) set
// DBCRUNCH_CRASH_RECORDS and DBCRUNCH_CRASH_POINTS.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "spawned_process.h"
#include "tool_fixture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kDone = "Pack Complete\nCourtesy of Quillmoor (555) 014-2967\n";

long setting(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && std::atol(v) > 0 ? std::atol(v) : fallback;
}

// How many of the wanted records the table does not hold at least once.
size_t missing_from(const DbfImage& table, const std::vector<std::string>& wanted) {
    std::set<std::string> held(table.records.begin(), table.records.end());
    size_t missing = 0;
    for (const std::string& r : wanted)
        missing += held.count(r) == 0;
    return missing;
}

using CrashTest = EngineTest;

TEST_F(CrashTest, KilledAtAnyMomentLosesNoKeptRecord) {
    const long records = setting("DBCRUNCH_CRASH_RECORDS", 40000);
    const long points = setting("DBCRUNCH_CRASH_POINTS", 30);
    ASSERT_EQ(
        run_tool("gendbf", {"--records", std::to_string(records), "--deleted", "10", "master.dbf"},
                 dir_)
            .status,
        0);
    ProcessResult g =
        run_tool("ntxcreate", {"--table", "master.dbf", "master.ntx", "UPPER(NAME)"}, dir_);
    ASSERT_EQ(g.status, 0) << g.err;
    DbfImage master = read_dbf(path("master.dbf"));
    std::vector<std::string> kept;
    for (const std::string& r : master.records)
        if (r[0] == ' ') kept.push_back(r);
    auto fresh_copy = [&] {
        fs::copy_file(path("master.dbf"), path("t.dbf"), fs::copy_options::overwrite_existing);
        fs::copy_file(path("master.ntx"), path("t.ntx"), fs::copy_options::overwrite_existing);
    };

    // How long the whole job takes, uninterrupted.
    fresh_copy();
    Clock::time_point start = Clock::now();
    ProcessResult whole = run_dbcrunch({"t", "t"}, dir_);
    double job_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ASSERT_EQ(whole.status, 0) << whole.err;

    std::mt19937 random(14);
    for (long point = 0; point < points; ++point) {
        // One moment in each of the equal slices of the run, at random within it. A run that
        // ends before its moment shows the job takes less time now (the machine is less busy):
        // the run is taken as a fifth shorter and the moment drawn again.
        bool killed = false;
        for (int attempt = 0; !killed && attempt < 20; ++attempt) {
            double slice = job_ms / double(points);
            double at =
                slice * (double(point) + std::uniform_real_distribution<double>(0, 1)(random));
            SCOPED_TRACE("killed after " + std::to_string(int(at)) + " ms of " +
                         std::to_string(int(job_ms)));
            fresh_copy();
            {
                auto tool = spawn_dbcrunch({"t", "t"}, dir_);
                std::this_thread::sleep_for(std::chrono::microseconds(long(at * 1000)));
                killed = tool->running();
                tool->signal(SIGKILL);
                tool->wait();
                if (!killed) job_ms = std::min(job_ms, at) * 0.8;
            }
            ASSERT_EQ(missing_from(read_dbf(path("t.dbf")), kept), 0u) << "kept records lost";

            ProcessResult again = run_dbcrunch({"t", "t"}, dir_);
            ASSERT_EQ(again.status, 0) << again.out << again.err;
            EXPECT_EQ(again.out, kDone);
            ProcessResult check = run_tool("ntxcheck", {"t", "t"}, dir_);
            ASSERT_EQ(check.status, 0) << check.out << check.err;
            ASSERT_EQ(missing_from(read_dbf(path("t.dbf")), kept), 0u)
                << "kept records lost by the second run";
        }
        EXPECT_TRUE(killed) << "no moment of slice " << point << " fell inside the run";
    }
}

}  // namespace
