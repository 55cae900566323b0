// The tool stopped and finished from its journal, as users meet it: Ctrl-C at its terminal and
// the other stop signals while the records move, ntxcheck on a stopped pack, another program
// appending the usual way while the tool runs, and a file system too full for the journal.
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "spawned_process.h"
#include "tool_fixture.h"

namespace {

namespace fs = std::filesystem;

const std::string kDone = "Pack Complete\nCourtesy of Quillmoor (555) 014-2967\n";

using Files = std::map<std::string, std::string>;

bool dated_today(const std::string& table) {
    std::vector<unsigned char> b = read_file(table);
    std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    return b.size() > 4 && b[1] == (today.tm_year & 0xFF) && b[2] == today.tm_mon + 1 &&
           b[3] == today.tm_mday;
}

class JournalCliTest : public EngineTest {
  protected:
    // A table of gendbf records and its index on UPPER(NAME), and an uninterrupted run's files
    // of a copy of them.
    void make_table(int records, int deleted) {
        ASSERT_EQ(run_tool("gendbf",
                           {"--records", std::to_string(records), "--deleted",
                            std::to_string(deleted), "t.dbf"},
                           dir_)
                      .status,
                  0);
        ProcessResult g = run_tool("ntxcreate", {"--table", "t.dbf", "t.ntx", "UPPER(NAME)"}, dir_);
        ASSERT_EQ(g.status, 0) << g.err;
        before_ = folder_files_undated(dir_);
        fs::create_directory(path("ref"));
        fs::copy_file(path("t.dbf"), path("ref/t.dbf"));
        fs::copy_file(path("t.ntx"), path("ref/t.ntx"));
        ASSERT_EQ(run_dbcrunch({"t", "t"}, path("ref")).status, 0);
        after_ = folder_files_undated(path("ref"));
        fs::remove_all(path("ref"));
    }
    // Waits until the tool has written its journal: its records move from then on.
    bool journal_appears(SpawnedProcess& tool) {
        while (tool.running()) {
            if (fs::exists(path("T.DBF.PKJ"))) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    Files before_, after_;
};

TEST_F(JournalCliTest, AStopSignalWhileTheRecordsMoveIsAStopTheNextRunFinishes) {
    // 200,000 records, 1% removed: every chunk moves.
    make_table(200000, 1);
    struct Case {
        const char* what;
        int signal;
        bool typed;  // Ctrl-C typed at the tool's terminal, else the signal sent from outside
    };
    const Case cases[] = {
        {"Ctrl-C at its terminal", SIGINT, true},
        {"SIGTERM", SIGTERM, false},
        {"SIGHUP", SIGHUP, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(folder_files_undated(dir_), before_);
        SpawnedProcess tool(DBCRUNCH_EXE, {"t", "t"}, dir_, c.typed, c.typed);
        ASSERT_TRUE(journal_appears(tool)) << "the run ended before its records moved";
        if (c.typed)
            tool.type("\x03");
        else
            tool.signal(c.signal);
        ProcessResult r = tool.wait();
        // One line says so, and the tool ends as the signal ends a program.
        EXPECT_EQ(tool.end_signal(), c.signal) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        const std::string line = std::string("dbcrunch: stopped by ") + os::signal_name(c.signal) +
                                 "; the pack is not finished: the next run of dbcrunch on this "
                                 "table finishes it";
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
        // ntxcheck says the pack was stopped, and changes nothing.
        const Files stopped = folder_files_undated(dir_);
        ASSERT_EQ(stopped.count("T.DBF.PKJ"), 1u);
        ProcessResult check = run_tool("ntxcheck", {"t", "t"}, dir_);
        EXPECT_EQ(check.status, 1);
        EXPECT_EQ(check.out,
                  "stopped: a pack of T.DBF was stopped (its journal T.DBF.PKJ is there); the "
                  "next run of dbcrunch on the table finishes it\n");
        EXPECT_EQ(folder_files_undated(dir_), stopped);
        // The next run finishes the pack: the files of an uninterrupted run.
        ProcessResult again = run_dbcrunch({"t", "t"}, dir_);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.out, kDone);
        EXPECT_EQ(folder_files_undated(dir_) == after_, true);
        EXPECT_TRUE(dated_today(path("t.dbf")));
        // The original files again, for the next case.
        for (const auto& [name, bytes] : before_)
            write_file(path(name), std::vector<unsigned char>(bytes.begin(), bytes.end()));
    }
}

TEST_F(JournalCliTest, AnotherProgramAppendingTheUsualWayWaitsForTheWholeJob) {
    // The other program takes the append lock, reads the count, writes behind the last record
    // and adds its key: it gets in only once the tool has put everything on the disk, so that
    // its record lands right behind the packed ones.
    make_table(100000, 7);
    const std::string record = " 99999999APPENDED BY ANOTHER PROGRAM";
    auto tool = spawn_dbcrunch({"t", "t"}, dir_);
    ASSERT_TRUE(journal_appears(*tool));
    SpawnedProcess other(LOCK_HOLDER_EXE, {"t", "append", "t", record}, dir_);
    ProcessResult r = tool->wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kDone);
    ProcessResult o = other.wait();
    EXPECT_EQ(o.status, 0) << o.err;
    DbfImage packed = read_dbf(path("t.dbf"));
    DbfImage expected;
    const std::string& a = after_.at("t.dbf");
    expected.bytes.assign(a.begin(), a.end());
    write_file(path("expected.dbf"), expected.bytes);
    expected = read_dbf(path("expected.dbf"));
    fs::remove(path("expected.dbf"));
    ASSERT_EQ(packed.records.size(), expected.records.size() + 1);
    EXPECT_EQ(std::vector<std::string>(packed.records.begin(), packed.records.end() - 1),
              expected.records);
    EXPECT_EQ(packed.records.back().substr(0, record.size()), record);
    EXPECT_EQ(packed.stored_count, int32_t(packed.records.size()));
    ProcessResult check = run_tool("ntxcheck", {"t", "t"}, dir_);
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out, "ok: " + std::to_string(packed.records.size()) + " keys for " +
                             std::to_string(packed.records.size()) + " records\n");
}

TEST_F(JournalCliTest, AFileSystemTooFullForTheJournalRefusesThePackBeforeAnythingMoves) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string small = path("small");
    fs::create_directory(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    // 15,000 records of 100 bytes fit, but not the journal with its room for the moves.
    ASSERT_EQ(run_tool("gendbf", {"--records", "15000", "--deleted", "10", "t.dbf"}, small).status,
              0);
    ASSERT_EQ(run_tool("ntxcreate", {"--table", "t.dbf", "t.ntx", "UPPER(NAME)"}, small).status, 0);
    const Files files = folder_files_undated(small);
    const std::vector<unsigned char> table = read_file(small + "/t.dbf");
    ProcessResult r = run_dbcrunch({"t", "t"}, small);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, " PACK FAILED\n");
    EXPECT_EQ(r.err,
              error_screen(160, "Writing to File", {"T.DBF.PKJ", "No space left on device"}));
    EXPECT_EQ(read_file(small + "/t.dbf"), table);  // date included: byte for byte
    EXPECT_EQ(folder_files_undated(small), files);  // and no journal left
}

}  // namespace
