// A real crash: dbcrunch killed with SIGKILL at moments spread over its whole job (the journal,
// the moves, the cut and the count, the rebuild, the close and the journal's removal). What a
// kill leaves is the files as before, or as after an uninterrupted run, or a journal; and the
// next run (itself killed now and then, and run again) ends with status 0 and leaves the table
// and index byte for byte as an uninterrupted run does.
//
// The size is small for CI; longer runs (the README's development commands) set
// DBCRUNCH_CRASH_RECORDS and DBCRUNCH_CRASH_POINTS.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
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

using CrashTest = EngineTest;

TEST_F(CrashTest, KilledAtAnyMomentTheNextRunFinishesExactly) {
    const long records = setting("DBCRUNCH_CRASH_RECORDS", 60000);
    const long points = setting("DBCRUNCH_CRASH_POINTS", 50);
    fs::create_directory(path("work"));
    const std::string work = path("work");
    ASSERT_EQ(
        run_tool("gendbf", {"--records", std::to_string(records), "--deleted", "10", "master.dbf"},
                 dir_)
            .status,
        0);
    ProcessResult g =
        run_tool("ntxcreate", {"--table", "master.dbf", "master.ntx", "UPPER(NAME)"}, dir_);
    ASSERT_EQ(g.status, 0) << g.err;
    auto fresh_copy = [&] {
        for (const auto& e : fs::directory_iterator(work))
            fs::remove(e.path());
        fs::copy_file(path("master.dbf"), work + "/t.dbf");
        fs::copy_file(path("master.ntx"), work + "/t.ntx");
    };

    // The files before and after the whole job, uninterrupted, and when its journal stood in
    // the folder: the moments are drawn around that span, since the start and the end of a
    // process (long under the sanitizers) have nothing of the pack to stop. Of two such runs
    // the span where both had the journal: on a busy machine one run's own span would put many
    // moments before the pack of a slower run, or after that of a quicker one.
    fresh_copy();
    const auto before = folder_files_undated(work);
    auto since = [](Clock::time_point start) {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    double journal_from = -1, journal_to = -1, whole_ms = 0;
    double first_from = -1, first_to = -1;
    for (int run = 0; run < 2; ++run) {
        fresh_copy();
        double from = -1, to = -1;
        const Clock::time_point start = Clock::now();
        {
            auto tool = spawn_dbcrunch({"t", "t"}, work);
            while (tool->running()) {
                if (fs::exists(work + "/T.DBF.PKJ")) {
                    if (from < 0) from = since(start);
                    to = since(start);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            ProcessResult whole = tool->wait();
            ASSERT_EQ(whole.status, 0) << whole.err;
        }
        whole_ms = std::max(whole_ms, since(start));
        if (run == 0) {
            first_from = journal_from = from;
            first_to = journal_to = to;
        } else {
            journal_from = std::max(journal_from, from);
            journal_to = std::min(journal_to, to);
        }
    }
    // Runs whose spans did not overlap (or one too brief to be seen): the first run's.
    if (first_from < 0 || journal_from < 0 || journal_to <= journal_from) {
        journal_from = first_from;
        journal_to = first_to;
    }
    const auto after = folder_files_undated(work);
    ASSERT_EQ(after.count("T.DBF.PKJ"), 0u);
    // A fifth of the span before it and after it, for kills before the pack began and after
    // it ended; the whole run where the journal was too brief to be seen.
    double span = journal_to - journal_from;
    double first_ms = journal_from - span / 5;
    double job_ms = journal_to + span / 5;
    if (journal_from < 0 || first_ms < 0) first_ms = 0;
    if (journal_from < 0 || job_ms > whole_ms) job_ms = whole_ms;

    // Each moment is taken from the span's nearest landmark that the killed run itself shows:
    // its start, its journal appearing, its journal gone. A slower or quicker run than the
    // reference ones thus still has its kills where they were meant to fall. A run quicker
    // than the moment (it ended, or its journal went before) shortens the timeline by a fifth
    // and the moment is drawn again.
    const std::string journal = work + "/T.DBF.PKJ";
    auto wait_until = [](SpawnedProcess& tool, auto&& reached) {
        while (tool.running() && !reached())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    };
    auto sleep_ms = [](double ms) {
        std::this_thread::sleep_for(std::chrono::microseconds(long(ms * 1000)));
    };
    std::mt19937 random(14);
    double scale = 1;
    int with_journal = 0;
    for (long point = 0; point < points; ++point) {
        // One moment in each of the equal slices of the timeline, at random within it.
        bool done = false;
        for (int attempt = 0; !done && attempt < 20; ++attempt) {
            double slice = (job_ms - first_ms) / double(points);
            double at = first_ms + slice * (double(point) +
                                            std::uniform_real_distribution<double>(0, 1)(random));
            const bool inside = journal_from >= 0 && at >= journal_from && at <= journal_to;
            SCOPED_TRACE("killed after " + std::to_string(int(at)) + " ms of " +
                         std::to_string(int(job_ms)) + " on a timeline scaled by " +
                         std::to_string(scale));
            fresh_copy();
            bool killed = false;
            {
                auto tool = spawn_dbcrunch({"t", "t"}, work);
                if (journal_from < 0 || at < journal_from) {
                    sleep_ms(at * scale);
                } else {
                    wait_until(*tool, [&] { return fs::exists(journal); });
                    if (at > journal_to) {
                        wait_until(*tool, [&] { return !fs::exists(journal); });
                        sleep_ms((at - journal_to) * scale);
                    } else {
                        sleep_ms((at - journal_from) * scale);
                    }
                }
                killed = tool->running();
                tool->signal(SIGKILL);
                tool->wait();
            }
            const auto left = folder_files_undated(work);
            const bool stopped_pack = left.count("T.DBF.PKJ") != 0;
            // Past the journal little is left to stop: a run that ended there is a run done.
            done = killed ? stopped_pack || !inside : journal_from >= 0 && at > journal_to;
            if (!done) scale *= 0.8;
            if (!stopped_pack) {
                // Nothing had begun, or everything was done.
                EXPECT_TRUE(left == before || left == after) << "no journal, and files changed";
                continue;
            }
            ++with_journal;
            if (point % 5 == 0) {
                // The run that finishes the pack killed too, at a moment of its own.
                auto next = spawn_dbcrunch({"t", "t"}, work);
                sleep_ms(job_ms * scale * std::uniform_real_distribution<double>(0, 1)(random));
                next->signal(SIGKILL);
                next->wait();
                if (folder_files_undated(work).count("T.DBF.PKJ") == 0) {
                    // A journal whose header sector had not landed is one whose pack never
                    // began: the next run removes it, and killed before its own journal, it
                    // leaves the files as they were.
                    const std::string& found = left.at("T.DBF.PKJ");
                    const bool unbegun =
                        found.size() < 512 || found.find_first_not_of('\0', 0) >= 512;
                    EXPECT_TRUE(folder_files_undated(work) == after ||
                                (unbegun && folder_files_undated(work) == before))
                        << "the killed next run left other files";
                    continue;
                }
            }
            ProcessResult again = run_dbcrunch({"t", "t"}, work);
            ASSERT_EQ(again.status, 0) << again.out << again.err;
            EXPECT_EQ(again.out, kDone);
            EXPECT_TRUE(folder_files_undated(work) == after) << "the next run's files differ";
        }
        EXPECT_TRUE(done) << "no moment of slice " << point << " fell inside the run";
    }
    EXPECT_GT(with_journal, points / 2);  // most kills stopped a pack under way
}

}  // namespace
