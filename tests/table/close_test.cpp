// Closing tables: header bytes 1 to 7 get today's date and the record count measured from
// the file under the append lock; the slot and the file are given back.
#include <string>
#include <vector>

#include "other_program.h"
#include "table_test.h"

namespace {

using Bytes = std::vector<unsigned char>;

class CloseTest : public TableTest {
  protected:
    static uint32_t stored_count(const Bytes& b) {
        return b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24;
    }
};

TEST_F(CloseTest, OpenedAndClosedGetsDateAndMeasuredCount) {
    DbfBuilder b;
    b.field("A", 'C', 19).stored_count(77);  // a wrong count in the header
    for (int i = 0; i < 3; ++i)
        b.row({"x"});
    b.write(path("t.dbf"));
    Bytes before = read_file(path("t.dbf"));
    const int64_t when = 1709640000;  // 2024-03-05 12:00 UTC
    os::set_clock(when);
    ASSERT_EQ(d4open("t"), 0);
    EXPECT_EQ(d4close(), 0);
    Bytes after = read_file(path("t.dbf"));
    std::tm day = local_day(when);
    EXPECT_EQ(after[1], day.tm_year & 0xFF);
    EXPECT_EQ(after[2], day.tm_mon + 1);
    EXPECT_EQ(after[3], day.tm_mday);
    if (day.tm_mday == 5) {  // the local day of that moment, in every zone within 12 hours
        EXPECT_EQ(after[1], 124);
        EXPECT_EQ(after[2], 3);
    }
    EXPECT_EQ(stored_count(after), 3u);
    after[1] = before[1], after[2] = before[2], after[3] = before[3];
    after[4] = before[4], after[5] = before[5], after[6] = before[6], after[7] = before[7];
    EXPECT_EQ(after, before);  // nothing else changes
}

TEST_F(CloseTest, AfterPackTheEndByteIsNoRecord) {
    // Header 97, records of 20: 3 kept records make a file of 158 bytes.
    DbfBuilder b;
    b.field("A", 'C', 10).field("B", 'C', 9);
    b.row({"1"}).row({"2"}, '*').row({"3"}).row({"4"}).row({"5"}, '*');
    b.write(path("t.dbf"));
    ASSERT_EQ(d4open_excl("t"), 0);
    ASSERT_EQ(d4pack(), 0);
    ASSERT_EQ(d4close(), 0);
    Bytes after = read_file(path("t.dbf"));
    EXPECT_EQ(after.size(), 158u);
    EXPECT_EQ(stored_count(after), 3u);
}

TEST_F(CloseTest, RecordsOfOneByteCountTheEndByte) {
    // A table without field bytes: each record is its flag alone, so the end byte behind the
    // last record is one whole record more in the count measured from the file length.
    DbfBuilder b;
    for (char flag : std::string(" * *  "))
        b.raw_row(std::string(1, flag));
    b.write(path("t.dbf"));
    ASSERT_EQ(d4open_excl("t"), 0);
    EXPECT_EQ(d4reclen(), 1);
    EXPECT_EQ(d4reccount(), 7);  // six records and the end byte
    ASSERT_EQ(d4pack(), 0);
    ASSERT_EQ(d4close(), 0);
    Bytes after = read_file(path("t.dbf"));
    ASSERT_EQ(after.size(), 33u + 4 + 1);
    EXPECT_EQ(std::string(after.begin() + 33, after.end()), "    \x1A");
    EXPECT_EQ(stored_count(after), 5u);
}

TEST_F(CloseTest, TodayIsTheClocksLocalDay) {
    DbfBuilder().field("A", 'C', 2).write(path("t.dbf"));
    ASSERT_EQ(d4open("t"), 0);
    std::tm today = local_day(os::now());
    ASSERT_EQ(d4close(), 0);
    Bytes after = read_file(path("t.dbf"));
    EXPECT_EQ(after[1], today.tm_year & 0xFF);
    EXPECT_EQ(after[2], today.tm_mon + 1);
    EXPECT_EQ(after[3], today.tm_mday);
    EXPECT_EQ(stored_count(after), 0u);
}

TEST_F(CloseTest, ClosingTheOnlyTable) {
    DbfBuilder().field("A", 'C', 2).write(path("t.dbf"));
    ASSERT_EQ(d4open_excl("t"), 0);
    EXPECT_EQ(d4close(), 0);
    EXPECT_EQ(table_state.selected, -1);
    EXPECT_EQ(table_state.list, -1);
    reported([] { EXPECT_EQ(d4close(), -1); });
    EXPECT_EQ(error_state.last_error, 240);
    // The locks went with the close: another program may lock the whole file.
    OtherProgram other(path("t.dbf"));
    EXPECT_TRUE(other.lock(1000000000, 1000000000));
    // And the slot is free for the next open.
    EXPECT_EQ(d4open("t"), 0);
}

TEST_F(CloseTest, CloseAllClosesSelectedFirstThenNewestFirst) {
    for (const char* name : {"a.dbf", "b.dbf", "c.dbf"})
        DbfBuilder().field("A", 'C', 2).stored_count(9).write(path(name));
    ASSERT_EQ(d4open("a"), 0);
    ASSERT_EQ(d4open("b"), 1);
    ASSERT_EQ(d4open("c"), 2);
    d4select(1);
    // The second close's header write fails: b is closed first, then c (which fails, and is
    // closed all the same), and a stays open.
    os::clear_faults();
    os::inject(os::Op::write, 2, os::Fault::short_count);
    std::string err = reported([] { EXPECT_EQ(d4close_all(), -1); });
    EXPECT_EQ(error_state.last_error, 160);
    EXPECT_NE(err.find("C.DBF"), std::string::npos);
    EXPECT_EQ(d4lookup("b"), -1);
    EXPECT_EQ(d4lookup("c"), -1);
    EXPECT_EQ(d4lookup("a"), 0);
    EXPECT_EQ(table_state.selected, 0);
    EXPECT_EQ(stored_count(read_file(path("b.dbf"))), 0u);
    EXPECT_EQ(stored_count(read_file(path("a.dbf"))), 9u);
    EXPECT_EQ(d4close_all(), 0);
    EXPECT_EQ(stored_count(read_file(path("a.dbf"))), 0u);
    EXPECT_EQ(table_state.list, -1);
}

TEST_F(CloseTest, CloseSelectsTheNewestStillOpen) {
    for (const char* name : {"a.dbf", "b.dbf", "c.dbf"})
        DbfBuilder().field("A", 'C', 2).write(path(name));
    ASSERT_EQ(d4open("a"), 0);
    ASSERT_EQ(d4open("b"), 1);
    ASSERT_EQ(d4open("c"), 2);
    d4select(1);
    EXPECT_EQ(d4close(), 0);
    EXPECT_EQ(table_state.selected, 2);
    EXPECT_EQ(d4close(), 0);
    EXPECT_EQ(table_state.selected, 0);
    EXPECT_EQ(d4open("c"), 2);  // the slot freed last is handed out first
}

TEST_F(CloseTest, FailuresStillCloseTheTable) {
    struct Case {
        const char* what;
        os::Op op;
        os::Fault fault;
        int16_t error;
    };
    const Case cases[] = {
        {"short header write", os::Op::write, os::Fault::short_count, 160},
        {"seek to the header fails", os::Op::seek, os::Fault::fail, 150},
        {"append lock refused", os::Op::lock, os::Fault::errno_other, 400},
        {"unlock refused", os::Op::unlock, os::Fault::errno_other, 450},
        {"file close fails", os::Op::close, os::Fault::fail, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DbfBuilder().field("A", 'C', 2).stored_count(5).row({"x"}).write(path("t.dbf"));
        ASSERT_EQ(d4open("t"), 0);
        os::clear_faults();
        os::inject(c.op, 1, c.fault);
        error_state.last_error = 0;
        std::string err = reported([] { EXPECT_EQ(d4close(), -1); });
        EXPECT_EQ(error_state.last_error, c.error);
        EXPECT_EQ(table_state.list, -1);
        EXPECT_EQ(table_state.selected, -1);
        if (c.error == 160 || c.error == 150) {
            EXPECT_NE(err.find("T.DBF"), std::string::npos);
            EXPECT_EQ(stored_count(read_file(path("t.dbf"))), 5u);
        }
    }
}

}  // namespace
