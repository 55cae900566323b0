// The current record: positioning, blanking, reading by number, and the record-read lock.
#include <unistd.h>

#include <cstring>
#include <string>

#include "other_program.h"
#include "table_test.h"

namespace {

class RecordTest : public TableTest {
  protected:
    void SetUp() override {
        TableTest::SetUp();
        // Header length 97 (two fields), records of 20 bytes.
        DbfBuilder b;
        b.field("NAME", 'C', 15).field("QTY", 'N', 4);
        for (int i = 1; i <= 6; ++i)
            b.row({"name" + std::to_string(i), std::to_string(i * 10)});
        b.write(path("t.dbf"));
        ASSERT_EQ(b.computed_header_length(), 97);
        ASSERT_EQ(b.record_length(), 20);
        records_ = b.records();
        ASSERT_EQ(d4open("t"), 0);
        os::clear_faults();
    }
    std::string current() const {
        const TableSlot* t = d4current();
        return std::string(t->current_record, size_t(t->record_length));
    }
    std::vector<std::string> records_;
};

TEST_F(RecordTest, ReadsRecordsByNumber) {
    EXPECT_EQ(d4go(1), 0);
    EXPECT_EQ(current(), records_[0]);  // bytes 97 to 116
    EXPECT_EQ(d4recno(), 1);
    EXPECT_EQ(d4go(6), 0);
    EXPECT_EQ(current(), records_[5]);
    EXPECT_EQ(d4read(3), 0);
    EXPECT_EQ(current(), records_[2]);
    EXPECT_EQ(d4recno(), 3);
    EXPECT_EQ(d4current()->record_buffer[40], '\0');
}

TEST_F(RecordTest, GoToZeroOrLessBlanksWithoutReading) {
    ASSERT_EQ(d4go(2), 0);
    for (int32_t r : {0, -3}) {
        os::clear_faults();
        EXPECT_EQ(d4go(r), 1);
        EXPECT_EQ(current(), std::string(20, ' '));
        EXPECT_EQ(d4recno(), 2);  // the record number stays
        EXPECT_EQ(os::calls(os::Op::read), 0);
        EXPECT_EQ(os::calls(os::Op::lock), 0);
    }
}

TEST_F(RecordTest, RecordNumberAfterOpenAndWithoutTable) {
    EXPECT_EQ(d4recno(), 1);
    d4current()->record_number = 0;
    EXPECT_EQ(d4recno(), 0);
    d4current()->record_number = -4;
    EXPECT_EQ(d4recno(), 0);
    engine_reset();
    EXPECT_EQ(d4recno(), 0);
}

TEST_F(RecordTest, ReadBeyondTheLastRecord) {
    int16_t rc = 0;
    std::string err = reported([&] { rc = d4go(7); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(error_state.last_error, 140);
    EXPECT_NE(err.find("T.DBF"), std::string::npos);
    EXPECT_NE(err.find("\n          Record:\n                   7\n"), std::string::npos) << err;
    EXPECT_NE(err.find("         7"), std::string::npos);
    EXPECT_EQ(d4recno(), 7);
}

TEST_F(RecordTest, ReadLockModes) {
    // Mode 1: the record being read is locked, the previous one released.
    ASSERT_EQ(d4read(4), 0);
    EXPECT_EQ(d4current()->locked_record, 4);
    ASSERT_EQ(d4read(5), 0);
    EXPECT_EQ(d4current()->locked_record, 5);
    OtherProgram other(path("t.dbf"));
    EXPECT_TRUE(other.lock(1000000004, 1));
    EXPECT_FALSE(other.lock(1000000005, 1));
    other.unlock(1000000004, 1);

    // Mode -1: the whole file.
    core_state.read_lock_mode = -1;
    ASSERT_EQ(d4read(2), 0);
    EXPECT_EQ(d4current()->lock_state, 1);
    EXPECT_EQ(d4unlock(-1), 0);

    // Any other mode: no lock at all.
    core_state.read_lock_mode = 0;
    os::clear_faults();
    ASSERT_EQ(d4read(3), 0);
    EXPECT_EQ(os::calls(os::Op::lock), 0);
    EXPECT_EQ(current(), records_[2]);
}

TEST_F(RecordTest, ReadLockHeldElsewhere) {
    OtherProgram other(path("t.dbf"));
    ASSERT_TRUE(other.lock(1000000002, 1));
    core_state.lock_wait = 0;
    ASSERT_EQ(d4go(1), 0);
    EXPECT_EQ(d4read(2), -2);
    EXPECT_EQ(d4recno(), 1);  // nothing was read
    EXPECT_EQ(current(), records_[0]);
    EXPECT_EQ(error_state.last_error, 0);
}

TEST_F(RecordTest, SeekThatMissesReports150) {
    os::inject(os::Op::seek, 1, os::Fault::fail);
    std::string err = reported([&] { EXPECT_EQ(d4read(2), -1); });
    EXPECT_EQ(error_state.last_error, 150);
    EXPECT_NE(err.find("T.DBF"), std::string::npos);
    // Offsets are 64-bit: the last record number's place, 40 GB in, is reached as on any file.
    error_state.last_error = 0;
    EXPECT_EQ(d4position(0x7FFFFFFF), 0);
    EXPECT_EQ(error_state.last_error, 0);
}

// The position is where the engine left the file: the next bytes read there are the record's,
// and behind the last record comes the end of the file.
TEST_F(RecordTest, PositionAndBlank) {
    const int fd = d4current()->file_handle;
    for (int32_t r : {3, 1, 6, 2, 7}) {
        SCOPED_TRACE(r);
        EXPECT_EQ(d4position(r), 0);
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 97 + (r - 1) * 20);
        char bytes[20] = {};
        if (r <= 6) {
            ASSERT_EQ(os::read(fd, bytes, 20), 20);
            EXPECT_EQ(std::string(bytes, 20), records_[size_t(r - 1)]);
        } else {
            EXPECT_EQ(os::read(fd, bytes, 20), 1);  // the end-of-file byte only
        }
    }
    ASSERT_EQ(d4go(3), 0);
    d4blank();
    EXPECT_EQ(current(), std::string(20, ' '));
}

TEST_F(RecordTest, FlushWithNothingPending) {
    EXPECT_EQ(d4flush(0), 0);
    EXPECT_EQ(d4flush(-1), 0);
    EXPECT_EQ(d4changed(d4current()), 0);
    engine_reset();
    ASSERT_EQ(d4init(), 0);
    EXPECT_EQ(d4flush(-1), 0);  // no open table
}

TEST_F(RecordTest, ChangedRecordIsStoredWhenTheTableMovesOnOrFlushes) {
    auto stored = [&](int record) {
        std::vector<unsigned char> f = read_file(path("t.dbf"));
        return std::string(f.begin() + 97 + (record - 1) * 20, f.begin() + 97 + record * 20);
    };
    ASSERT_EQ(d4go(2), 0);
    std::memcpy(d4current()->current_record + 1, "changed", 7);
    const std::string two = current();
    d4current()->changed = 1;
    ASSERT_EQ(d4go(3), 0);
    EXPECT_EQ(stored(2), two);
    EXPECT_EQ(current(), records_[2]);

    // A table that is not selected stores its change into its own file, and stays unselected.
    DbfBuilder().field("A", 'C', 3).row({"abc"}).write(path("u.dbf"));
    ASSERT_EQ(d4open("u"), 1);
    d4select(0);
    std::memcpy(d4slot(1)->current_record, " xyz", 4);
    d4slot(1)->changed = 1;
    std::memcpy(d4current()->current_record + 1, "again", 5);
    const std::string three = current();
    d4current()->changed = 1;
    EXPECT_EQ(d4flush(-1), 0);
    EXPECT_EQ(d4select(-1), 0);
    EXPECT_EQ(stored(3), three);
    std::vector<unsigned char> u = read_file(path("u.dbf"));
    EXPECT_EQ(std::string(u.begin() + 65, u.begin() + 69), " xyz");
    EXPECT_EQ(d4current()->changed, 0);
    EXPECT_EQ(d4slot(1)->changed, 0);

    d4current()->changed = 1;
    d4current()->record_number = 0;
    EXPECT_EXIT(d4changed(d4current()), ::testing::ExitedWithCode(1), "");
}

TEST_F(RecordTest, NoSelectedTable) {
    engine_reset();
    ASSERT_EQ(d4init(), 0);
    reported([] {
        EXPECT_EQ(d4go(1), -1);
        EXPECT_EQ(error_state.last_error, 240);
        error_state.last_error = 0;
        EXPECT_EQ(d4read(1), -1);
        EXPECT_EQ(error_state.last_error, 240);
    });
    d4blank();  // nothing to blank, and no harm done
}

}  // namespace
