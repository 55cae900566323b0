// Table locks: two opens of one table behave as two programs sharing it.
#include <chrono>
#include <thread>

#include "other_program.h"
#include "table_test.h"

namespace {

// Drives the engine's table locks through two opens of one file, numbered 0 and 1, and checks
// return codes, the slot's recorded state and the number of system lock calls. A lock request
// gives 0 when granted, -2 when the other side holds a clashing range and -1 on an error. The
// number -1 asks for the whole file, 0 for the append byte and a positive number for one record.
// Requests go to the selected table, so each test selects a side first, and the state checks that
// follow read that same side.
constexpr int64_t kBase = 1000000000;

// In the slot, lock_state is -1 with neither the file nor the append byte held, 0 with the append
// byte and 1 with the whole file. The record lock is kept apart in locked_record, where 0 means
// none.
class TableLockTest : public TableTest {
  protected:
    void SetUp() override {
        TableTest::SetUp();
        DbfBuilder b;
        b.field("A", 'C', 4);
        for (int i = 0; i < 10; ++i)
            b.row({"r" + std::to_string(i)});
        b.write(path("t.dbf"));
        // Two names of one file: two tables, as two programs would have them.
        ASSERT_EQ(d4open("t"), 0);
        ASSERT_EQ(d4open("./t"), 1);
        os::clear_faults();
    }
    // Leaves the given table selected, so a d4current() or d4locked() after it asks about this
    // side.
    int16_t lock_in(int16_t table, int32_t which, int16_t wait = 0) {
        d4select(table);
        return d4lock(which, wait);
    }
    int16_t unlock_in(int16_t table, int32_t which) {
        d4select(table);
        return d4unlock(which);
    }
};

TEST_F(TableLockTest, ConflictsBetweenTwoOpens) {
    // Table 0 takes first and keeps it while table 1 asks for second. With {5, 6, 0} the records
    // differ and both locks stand; with {5, 5, -2} table 1 is refused.
    struct Case {
        int32_t first, second;
        int16_t expected;
    };
    const Case cases[] = {
        {-1, 3, -2},  // the whole file covers every record
        {-1, 0, -2},  // and the append byte
        {3, -1, -2}, {0, -1, -2}, {5, 5, -2},
        {0, 0, -2},  {5, 6, 0},   {0, 3, 0},  // the append byte is not a record's byte
        {3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        error_state.last_error = 0;
        ASSERT_EQ(lock_in(0, c.first), 0);
        EXPECT_EQ(lock_in(1, c.second), c.expected);
        EXPECT_EQ(error_state.last_error, 0);  // a conflict is no error
        EXPECT_EQ(d4locked(c.second), c.expected == 0 ? 1 : 0);
        // Also runs after a refusal, when table 1 holds nothing, and must still give 0. Both sides
        // end unlocked, so no case affects the next.
        EXPECT_EQ(unlock_in(1, -1), 0);
        EXPECT_EQ(unlock_in(0, -1), 0);
    }
}

TEST_F(TableLockTest, WaitingLockIsGrantedWhenTheOtherSideReleases) {
    OtherProgram other(path("t.dbf"));
    ASSERT_TRUE(other.lock(kBase, kBase));
    EXPECT_EQ(lock_in(0, 4), -2);
    // Taken before the thread starts, so the 300 ms sleep lies wholly inside the measured time;
    // the 250 ms bound leaves a margin.
    auto start = std::chrono::steady_clock::now();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.unlock(kBase, kBase);
    });
    EXPECT_EQ(lock_in(0, -1, 1), 0);
    releaser.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_EQ(d4current()->lock_state, 1);
    EXPECT_FALSE(other.lock(kBase + 7, 1));
}

TEST_F(TableLockTest, WaitingLockBetweenTheTwoOpens) {
    ASSERT_EQ(lock_in(0, -1), 0);
    EXPECT_EQ(lock_in(1, 6), -2);
    // The first open lets go of its whole-file range after a delay, through the file layer
    // alone, so that the waiting side's engine state is not touched from two threads.
    int16_t first_handle = d4slot(0)->file_handle;
    std::thread releaser([first_handle] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        u4unlock(first_handle, 1000000000, 1000000000);
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lock_in(1, 6, 1), 0);
    releaser.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_EQ(d4locked(6), 1);
    d4slot(0)->lock_state = -1;  // the release above bypassed the first open's bookkeeping
    // With lock_state still 1 this request would be answered from the slot without asking the
    // system. Set to -1, it really asks, and meets table 1's lock on record 6.
    EXPECT_EQ(lock_in(0, -1), -2);
}

// The append byte and one record can be held together, each as a lock of its own, so releasing
// everything takes two system calls.
TEST_F(TableLockTest, UnlockEverythingReleasesEveryByte) {
    ASSERT_EQ(lock_in(0, 0), 0);
    ASSERT_EQ(lock_in(0, 9), 0);
    EXPECT_EQ(d4current()->lock_state, 0);
    EXPECT_EQ(d4current()->locked_record, 9);
    EXPECT_EQ(lock_in(1, -1), -2);
    os::clear_faults();
    EXPECT_EQ(unlock_in(0, -1), 0);
    EXPECT_EQ(os::calls(os::Op::unlock), 2);
    EXPECT_EQ(d4current()->lock_state, -1);
    EXPECT_EQ(d4current()->locked_record, 0);
    EXPECT_EQ(lock_in(1, -1), 0);

    // And from the whole file.
    EXPECT_EQ(unlock_in(1, -1), 0);
    EXPECT_EQ(lock_in(0, 0), 0);
}

TEST_F(TableLockTest, RecordLocksOneAtATime) {
    d4select(0);
    ASSERT_EQ(d4lock(5, 0), 0);
    ASSERT_EQ(d4lock(5, 0), 0);
    // The second request for record 5 is answered from the slot, so two d4lock calls cost one
    // system lock.
    EXPECT_EQ(os::calls(os::Op::lock), 1);
    ASSERT_EQ(d4lock(6, 0), 0);  // record 5's byte goes first
    EXPECT_EQ(os::calls(os::Op::unlock), 1);
    EXPECT_EQ(d4locked(5), 0);
    EXPECT_EQ(d4locked(6), 1);
    EXPECT_EQ(lock_in(1, 5), 0);
    EXPECT_EQ(lock_in(1, 6), -2);
}

TEST_F(TableLockTest, WholeFileCoversEverything) {
    d4select(0);
    ASSERT_EQ(d4lock(-5, 0), 0);  // below -1 counts as -1
    EXPECT_EQ(d4current()->lock_state, 1);
    // Compared with a later count, this shows that requests under a whole-file lock make no system
    // call.
    int locks = os::calls(os::Op::lock);
    EXPECT_EQ(d4lock(7, 0), 0);
    EXPECT_EQ(d4lock(0, 0), 0);
    EXPECT_EQ(os::calls(os::Op::lock), locks);
    EXPECT_EQ(d4locked(7), 1);
    EXPECT_EQ(d4locked(0), 1);
    EXPECT_EQ(d4locked(-1), 1);
    EXPECT_EQ(d4current()->locked_record, 0);
}

TEST_F(TableLockTest, PartialUnlocks) {
    d4select(0);
    ASSERT_EQ(d4lock(3, 0), 0);
    EXPECT_EQ(d4unlock(0), 0);  // only a record lock is held: nothing to release
    EXPECT_EQ(os::calls(os::Op::unlock), 0);
    EXPECT_EQ(d4locked(3), 1);
    ASSERT_EQ(d4lock(0, 0), 0);
    // Record 3 is the one held, yet 17 releases it: the number is not compared with locked_record.
    EXPECT_EQ(d4unlock(17), 0);  // any positive value means the record lock
    EXPECT_EQ(d4locked(3), 0);
    EXPECT_EQ(d4locked(0), 1);
    EXPECT_EQ(d4unlock(0), 0);
    EXPECT_EQ(d4locked(0), 0);
    // One call for the record and one for the append byte; the d4unlock(0) that found nothing to
    // release added none.
    EXPECT_EQ(os::calls(os::Op::unlock), 2);
}

// A lock call failing with errno 22 counts as granted: d4lock gives 0 and the slot records the
// lock as usual.
TEST_F(TableLockTest, NoLockSupportStillRecordsTheLocks) {
    os::inject(os::Op::lock, 0, os::Fault::errno22);
    os::inject(os::Op::unlock, 0, os::Fault::errno22);
    d4select(0);
    EXPECT_EQ(d4lock(4, 0), 0);
    EXPECT_EQ(d4locked(4), 1);
    EXPECT_EQ(d4lock(-1, 0), 0);
    EXPECT_EQ(d4current()->lock_state, 1);
    EXPECT_EQ(d4unlock(-1), 0);
    EXPECT_EQ(d4current()->lock_state, -1);
    EXPECT_EQ(error_state.last_error, 0);
}

TEST_F(TableLockTest, RefusedLockAndUnlockAreReported) {
    d4select(0);
    os::inject(os::Op::lock, 1, os::Fault::errno_other);
    // Even with waiting asked for, a failure that is not a conflict ends the request with -1 and a
    // reported error.
    std::string err = reported([&] { EXPECT_EQ(d4lock(2, 1), -1); });
    EXPECT_EQ(error_state.last_error, 400);
    EXPECT_NE(err.find("errno"), std::string::npos);
    EXPECT_NE(err.find("         5"), std::string::npos);  // the number in 10 characters
    EXPECT_EQ(d4locked(2), 0);                             // a failed lock changes nothing

    ASSERT_EQ(d4lock(2, 1), 0);
    os::inject(os::Op::unlock, 1, os::Fault::errno_other);
    reported([&] { EXPECT_EQ(d4unlock(-1), -1); });
    EXPECT_EQ(error_state.last_error, 450);
}

TEST_F(TableLockTest, UnlockForgetsTheRecordCount) {
    d4select(0);
    ASSERT_EQ(d4lock(-1, 0), 0);
    EXPECT_EQ(d4reccount(), 10);
    EXPECT_EQ(d4header_count(d4current()), 10);
    EXPECT_EQ(d4unlock(-1), 0);
    // Here -1 means the count is not known. Without the lock another program may append, so a
    // remembered 10 could be stale.
    EXPECT_EQ(d4header_count(d4current()), -1);
}

TEST_F(TableLockTest, LockAllTakesTheWholeFile) {
    ASSERT_EQ(lock_in(1, 8), 0);
    // d4select returns the table selected before, here 1 from the lock_in above.
    EXPECT_EQ(d4select(0), 1);
    EXPECT_EQ(d4lock_all(0, 1), -2);
    EXPECT_EQ(d4current()->lock_state, -1);
    EXPECT_EQ(unlock_in(1, -1), 0);
    d4select(0);
    ASSERT_EQ(d4lock(3, 0), 0);
    // Table 0's own lock on record 3 does not stand in the way; the whole-file lock takes its
    // place and locked_record returns to 0.
    EXPECT_EQ(d4lock_all(0, 1), 0);
    EXPECT_EQ(d4current()->lock_state, 1);
    EXPECT_EQ(d4current()->locked_record, 0);
    EXPECT_EQ(lock_in(1, 3), -2);
}

TEST_F(TableLockTest, NoSelectedTable) {
    engine_reset();
    ASSERT_EQ(d4init(), 0);
    reported([] {
        EXPECT_EQ(d4lock(1, 0), -1);
        EXPECT_EQ(error_state.last_error, 240);
        // Cleared between calls so that each has to set 240 itself.
        error_state.last_error = 0;
        EXPECT_EQ(d4unlock(-1), -1);
        EXPECT_EQ(error_state.last_error, 240);
        error_state.last_error = 0;
        EXPECT_EQ(d4lock_all(1, 1), -1);
        EXPECT_EQ(error_state.last_error, 240);
    });
    // Asking about a lock with no table selected simply answers 0.
    EXPECT_EQ(d4locked(-1), 0);
}

}  // namespace
