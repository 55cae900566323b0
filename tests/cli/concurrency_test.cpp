// Programs sharing the table: dbcrunch waits for the locks of another program, never fails
// for them, never reads a record half written, and ends with the table and index exactly
// right. On a terminal a long wait says so on one line; off a terminal nothing is printed.
#include <unistd.h>

#include <chrono>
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
    for (const ProcessResult* r : {&a, &b}) {
        EXPECT_EQ(r->status, 0) << r->err;
        EXPECT_EQ(r->out, kDone);
        EXPECT_EQ(r->err, "");
    }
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
    EXPECT_EQ(r.err, "");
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
    EXPECT_EQ(r.err, "");
    expect_exactly(expected);
}

TEST_F(ConcurrencyTest, LongWaitShownOnATerminalOnly) {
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
        {"off a terminal", false, 1600, ""},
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

}  // namespace
