// Programs sharing the table: dbcrunch waits for the locks of another program, never fails
// for them, never reads a record half written, and ends with the table and index exactly
// right. A long wait says so on one line: in place on a terminal, and off one as a line with
// another line when it ends.
// The sharing modes of the opens: a file another program holds exclusively is not opened, and
// while the tool runs no other program can hold its files exclusively.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "other_program.h"
#include "spawned_process.h"
#include "tool_fixture.h"

namespace {

const std::string kDone = "Pack Complete\nCourtesy of Quillmoor (555) 014-2967\n";
constexpr size_t kRecordLength = 100;  // gendbf's records
constexpr int64_t kLockBase = 1000000000;

class ConcurrencyTest : public EngineTest {
  protected:
    // Whether the process holds a sharing mode (a flock) on the file, as /proc/locks tells:
    // "1: FLOCK  ADVISORY  READ 1234 08:01:5678 0 EOF".
    static bool holds_sharing_mode(pid_t pid, const std::string& file) {
        struct stat st;
        if (::stat(file.c_str(), &st) != 0) return false;
        std::ifstream locks("/proc/locks");
        std::string line;
        while (std::getline(locks, line)) {
            std::istringstream words(line);
            std::string number, kind, advisory, mode, device;
            long holder = 0;
            words >> number >> kind >> advisory >> mode >> holder >> device;
            if (kind == "FLOCK" && holder == pid &&
                device.substr(device.rfind(':') + 1) == std::to_string(st.st_ino))
                return true;
        }
        return false;
    }
    // A table of gendbf records (7% deleted) and its index on the name.
    void make_table(int records) {
        ASSERT_EQ(
            run_tool("gendbf",
                     {"--force", "--records", std::to_string(records), "--deleted", "7", "t.dbf"},
                     dir_)
                .status,
            0);
        ProcessResult g =
            run_tool("ntxcreate", {"--force", "--table", "t.dbf", "t.ntx", "NAME"}, dir_);
        ASSERT_EQ(g.status, 0) << g.err;
    }
    std::vector<std::string> records() { return read_dbf(path("t.dbf")).records; }
    static std::vector<std::string> kept(const std::vector<std::string>& all) {
        std::vector<std::string> out;
        for (const std::string& r : all)
            if (r[0] == ' ') out.push_back(r);
        return out;
    }
    // Nothing on standard error, or, where a loaded machine let the other program's hold of
    // 800 ms stretch past the second after which a wait is told, the two lines of that wait.
    // The lines of a lock wait, which a loaded machine may stretch past the second after which
    // the tool tells it.
    static std::string waited_lines(const std::string& file) {
        return "waiting: " + file + " is locked by another program\nwaited: " + file +
               " is free again\n";
    }
    static bool quiet_or_waited(const std::string& err, const std::string& file) {
        return err.empty() || err == waited_lines(file);
    }
    // The table holds exactly these records and the index agrees with it.
    void expect_exactly(const std::vector<std::string>& expected) {
        EXPECT_EQ(records() == expected, true)
            << records().size() << " records, " << expected.size() << " expected";
        ProcessResult check = run_tool("ntxcheck", {"t", "t"}, dir_);
        EXPECT_EQ(check.status, 0) << check.out << check.err;
    }
};

TEST_F(ConcurrencyTest, TwoRunsOnOneTable) {
    make_table(200000);
    std::vector<std::string> expected = kept(records());
    auto first = spawn_dbcrunch({"t", "t"}, dir_);
    auto second = spawn_dbcrunch({"t", "t"}, dir_);
    ProcessResult a = first->wait(), b = second->wait();
    // The pack lets go of the table before the close writes the new count: the run that gets
    // the table then may find the other's count not written yet, and says so.
    const std::string stale = "warning: T.DBF's header counts 200000 records, the file holds " +
                              std::to_string(expected.size()) + ": the count is corrected\n";
    // The run that waits for the other may say so first, where the other's pack lasts past a
    // second.
    const auto after_wait = [](const std::string& err) {
        const std::string wait = waited_lines("T.DBF");
        return err.compare(0, wait.size(), wait) == 0 ? err.substr(wait.size()) : err;
    };
    for (const ProcessResult* r : {&a, &b}) {
        EXPECT_EQ(r->status, 0) << r->err;
        EXPECT_EQ(r->out, kDone);
        const std::string told = after_wait(r->err);
        EXPECT_TRUE(told == "" || told == stale) << r->err;
    }
    EXPECT_FALSE(after_wait(a.err) == stale && after_wait(b.err) == stale);
    expect_exactly(expected);
}

TEST_F(ConcurrencyTest, RecordLockedAndHalfWrittenByAnotherProgram) {
    make_table(3000);
    // The other program writes record 5 in two halves under its lock, 800 ms apart.
    std::vector<std::string> all = records();
    ASSERT_EQ(all[4][0], ' ');
    std::string changed = " " + std::string(kRecordLength - 1, 'w');
    SpawnedProcess holder(LOCK_HOLDER_EXE, {"t", "record", "5", "800", changed}, dir_);
    ASSERT_TRUE(holder.wait_for_output("locked\n", 5000));
    auto tool = spawn_dbcrunch({"t", "t"}, dir_);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(tool->running());  // waiting for the lock, not failed
    ProcessResult h = holder.wait();
    EXPECT_EQ(h.status, 0) << h.err;
    ProcessResult r = tool->wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kDone);
    EXPECT_TRUE(quiet_or_waited(r.err, "T.DBF")) << r.err;
    all[4] = changed;
    expect_exactly(kept(all));
}

TEST_F(ConcurrencyTest, IndexLockedByAnotherProgram) {
    make_table(3000);
    std::vector<std::string> expected = kept(records());
    SpawnedProcess holder(LOCK_HOLDER_EXE, {"t", "index", "t", "800"}, dir_);
    ASSERT_TRUE(holder.wait_for_output("locked\n", 5000));
    auto tool = spawn_dbcrunch({"t", "t"}, dir_);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(tool->running());
    ProcessResult h = holder.wait();
    EXPECT_EQ(h.status, 0) << h.err;
    ProcessResult r = tool->wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kDone);
    EXPECT_TRUE(quiet_or_waited(r.err, "T.NTX")) << r.err;
    expect_exactly(expected);
}

TEST_F(ConcurrencyTest, LongWaitIsToldOnATerminalAndOffOne) {
    struct Case {
        const char* what;
        bool terminal;
        int hold_ms;
        std::string err;
    };
    const Case cases[] = {
        {"on a terminal, a wait of more than a second", true, 2500,
         "waiting: T.DBF is locked by another program\r\x1b[K"},
        {"on a terminal, a shorter wait", true, 300, ""},
        // A cron job or a script's log says why the tool waited, and when it went on.
        {"off a terminal, a wait of more than a second", false, 1600,
         "waiting: T.DBF is locked by another program\nwaited: T.DBF is free again\n"},
        {"off a terminal, a shorter wait", false, 300, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_table(500);
        std::vector<std::string> expected = kept(records());
        auto other = std::make_unique<OtherProgram>(path("t.dbf"));
        ASSERT_TRUE(other->lock(kLockBase + 1, 1));  // record 1's lock byte
        auto tool = spawn_dbcrunch({"t", "t"}, dir_, c.terminal);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.hold_ms));
        EXPECT_TRUE(tool->running());
        other.reset();  // closing lets go of the lock
        ProcessResult r = tool->wait();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kDone);
        EXPECT_EQ(r.err, c.err);
        expect_exactly(expected);
    }
}

// A program that opened the table or the index exclusively keeps dbcrunch and ntxcheck out:
// the open fails as for a file that cannot be opened, says why, and changes nothing.
TEST_F(ConcurrencyTest, FileHeldExclusivelyIsNotOpened) {
    make_table(300);
    const std::vector<unsigned char> table = read_file(path("t.dbf"));
    const std::vector<unsigned char> index = read_file(path("t.ntx"));
    for (const char* held : {"t.dbf", "t.ntx"}) {
        SCOPED_TRACE(held);
        const bool is_table = std::string(held) == "t.dbf";
        const std::string name = is_table ? "T.DBF" : "T.NTX";
        OtherProgram other(path(held));
        ASSERT_TRUE(other.share(true));

        ProcessResult r = run_dbcrunch({"t", "t"}, dir_);
        EXPECT_EQ(r.err, error_screen(120, "Opening File", {name, "in use by another program"}));
        EXPECT_EQ(r.out, is_table ? " DATABASE NOT FOUND\n" : " INDEX NOT FOUND\n");
        EXPECT_EQ(r.status, 255);

        ProcessResult check = run_tool("ntxcheck", {"t", "t"}, dir_);
        EXPECT_EQ(check.status, 2);
        EXPECT_EQ(check.out, "");
        EXPECT_NE(check.err.find(name + "\n          in use by another program\n"),
                  std::string::npos)
            << check.err;

        EXPECT_EQ(read_file(path("t.dbf")), table);
        EXPECT_EQ(read_file(path("t.ntx")), index);
    }
}

// While dbcrunch has the files open (here: waiting for the index lock that another program
// holds), another program's exclusive open of either fails and a deny-none open works; once
// the tool has ended, the files can be had exclusively again.
TEST_F(ConcurrencyTest, WhileTheToolRunsNoOtherProgramHoldsItsFilesExclusively) {
    make_table(3000);
    std::vector<std::string> expected = kept(records());
    auto locker = std::make_unique<OtherProgram>(path("t.ntx"));
    ASSERT_TRUE(locker->lock(kLockBase, 1));  // the index lock
    auto tool = spawn_dbcrunch({"t", "t"}, dir_);
    bool open = false;
    for (int waited = 0; waited < 5000 && !open; waited += 10) {
        open = holds_sharing_mode(tool->pid(), path("t.ntx"));
        if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(open);
    EXPECT_TRUE(tool->running());
    for (const char* file : {"t.dbf", "t.ntx"}) {
        SCOPED_TRACE(file);
        OtherProgram other(path(file));
        EXPECT_FALSE(other.share(true));
        EXPECT_TRUE(other.share(false));
    }
    locker.reset();
    ProcessResult r = tool->wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kDone);
    EXPECT_EQ(r.err, "");
    expect_exactly(expected);
    EXPECT_TRUE(OtherProgram(path("t.dbf")).share(true));
    EXPECT_TRUE(OtherProgram(path("t.ntx")).share(true));
}

}  // namespace
