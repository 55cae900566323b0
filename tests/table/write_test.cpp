// Storing records on a table without indexes: over a stored record, as a new last record, the
// locks it takes and the reports of the writes that fail.
#include <cstring>
#include <string>
#include <vector>

#include "other_program.h"
#include "table_test.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The file header takes 32 bytes, each field descriptor another 32, and one end byte follows: 32 +
// 2 * 32 + 1 = 97.
constexpr int kHeader = 97;  // two fields
// The deletion flag, NAME and QTY: 1 + 15 + 4 = 20.
constexpr int kLength = 20;

class WriteTest : public TableTest {
  protected:
    // The faults are cleared after the open so that calls made during the setup do not count in
    // the tests.
    void SetUp() override {
        TableTest::SetUp();
        DbfBuilder b;
        b.field("NAME", 'C', 15).field("QTY", 'N', 4);
        for (int i = 1; i <= 10; ++i)
            b.row({"name" + std::to_string(i), std::to_string(i)});
        b.write(path("t.dbf"));
        ASSERT_EQ(d4open("t"), 0);
        os::clear_faults();
    }
    // Fills the record buffer directly and leaves the changed flag alone; a test that needs a
    // pending change sets the flag itself.
    void set_current(const std::string& record) {
        ASSERT_EQ(record.size(), size_t(kLength));
        std::memcpy(d4current()->current_record, record.data(), record.size());
    }
    // Reads the file afresh instead of asking the engine, so it shows what has reached the file.
    // Records count from 1: record 3 starts at 97 + 2 * 20 = 137.
    std::string stored(int record) const {
        Bytes f = read_file(path("t.dbf"));
        return std::string(f.begin() + kHeader + (record - 1) * kLength,
                           f.begin() + kHeader + record * kLength);
    }
    // The count is little-endian in bytes 4 to 7. The top byte is made unsigned first, since
    // shifting it by 24 as an int could overflow.
    static uint32_t header_count(const Bytes& f) {
        return f[4] | f[5] << 8 | f[6] << 16 | uint32_t(f[7]) << 24;
    }
    // The detail lines that a write report shows for a record number.
    static std::string record_lines(const std::string& number) {
        // The number must come with its padding: the report right-aligns it in ten columns.
        return "\n          Record Number:\n          " + number + "\n";
    }
};

// A blank deletion flag, "changed" padded to 15 characters and 42 right-aligned in 4.
const std::string kNew = " changed          42";

TEST_F(WriteTest, OverAStoredRecordEvenWhenUnchanged) {
    set_current(kNew);
    EXPECT_EQ(d4write(3), 0);
    EXPECT_EQ(stored(3), kNew);
    EXPECT_EQ(d4recno(), 3);
    EXPECT_EQ(d4current()->changed, 0);
    EXPECT_EQ(d4current()->locked_record, 3);  // the record lock stays

    // Without indexes nothing tells an unchanged record apart: it is written all the same.
    os::clear_faults();
    EXPECT_EQ(d4write(3), 0);
    EXPECT_EQ(os::calls(os::Op::write), 1);
}

TEST_F(WriteTest, AppendWritesTheRecordAndOneEndByteAndTheHeaderCountWaitsForClose) {
    Bytes before = read_file(path("t.dbf"));
    ASSERT_EQ(before.size(), size_t(kHeader + 10 * kLength + 1));
    set_current(kNew);
    d4current()->changed = 1;
    EXPECT_EQ(d4append(), 0);
    Bytes after = read_file(path("t.dbf"));
    ASSERT_EQ(after.size(), before.size() + kLength);
    // The new record starts where the old end byte stood, so that byte is left out of the
    // comparison.
    EXPECT_TRUE(std::equal(before.begin(), before.end() - 1, after.begin()));
    EXPECT_EQ(stored(11), kNew);
    EXPECT_EQ(after.back(), 0x1A);
    EXPECT_EQ(header_count(after), 10u);
    EXPECT_EQ(d4recno(), 11);
    EXPECT_EQ(d4reccount(), 11);
    EXPECT_EQ(d4current()->changed, 0);
    EXPECT_EQ(d4current()->lock_state, 0);  // the append lock stays

    // A record number of 0 or less appends too; the blank append stores the pending change first.
    EXPECT_EQ(d4write(0), 0);
    EXPECT_EQ(d4recno(), 12);
    EXPECT_EQ(stored(12), kNew);
    d4current()->current_record[1] = 'C';
    // The flag marks record 12 as pending; the blank append has to store it before it clears the
    // buffer for record 13.
    d4current()->changed = 1;
    EXPECT_EQ(d4append_blank(), 0);
    EXPECT_EQ(stored(12)[1], 'C');
    EXPECT_EQ(stored(13), std::string(kLength, ' '));
    EXPECT_EQ(d4recno(), 13);

    ASSERT_EQ(d4close(), 0);
    after = read_file(path("t.dbf"));
    EXPECT_EQ(header_count(after), 13u);
    EXPECT_EQ(after.size(), size_t(kHeader + 13 * kLength + 1));
}

TEST_F(WriteTest, BeyondTheRecordAfterTheLastIsRefused) {
    Bytes before = read_file(path("t.dbf"));
    set_current(kNew);
    int16_t rc = 0;
    // With ten records, 11 is the next free number; 12 would leave a gap in the file.
    std::string err = reported([&] { rc = d4write(12); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(error_state.last_error, 150);
    EXPECT_NE(err.find("\n          T.DBF\n"), std::string::npos) << err;
    EXPECT_NE(err.find(record_lines("        12")), std::string::npos) << err;
    EXPECT_EQ(read_file(path("t.dbf")), before);
}

TEST_F(WriteTest, ShortWritesReportTheRecordNumber) {
    struct Case {
        const char* what;
        int32_t record;  // 0 appends
        const char* number;
    };
    const Case cases[] = {{"rewrite", 4, "         4"}, {"append", 0, "        11"}};
    for (const Case& c : cases) {
        set_current(kNew);
        // Both failing writes start from record 2, and the check after the loop expects the
        // position to be still there.
        ASSERT_EQ(d4go(2), 0);
        os::clear_faults();
        // Calls are counted from the last clear, so the fault hits the first write made by
        // d4write.
        os::inject(os::Op::write, 1, os::Fault::short_count);
        int16_t rc = 0;
        std::string err = reported([&] { rc = d4write(c.record); });
        EXPECT_EQ(rc, -1) << c.what;
        EXPECT_EQ(error_state.last_error, 160) << c.what;
        EXPECT_NE(err.find("\n          T.DBF\n"), std::string::npos) << err;
        EXPECT_NE(err.find(record_lines(c.number)), std::string::npos) << err;
        os::clear_faults();
    }
    // The failed append counts no record: the next one is record 11 again.
    EXPECT_EQ(d4reccount(), 10);
    EXPECT_EQ(d4recno(), 2);
    set_current(kNew);
    EXPECT_EQ(d4append(), 0);
    EXPECT_EQ(d4recno(), 11);
    // 97 + 11 * 20 + 1 = 318 bytes: the retry overwrites whatever the short append left behind.
    EXPECT_EQ(read_file(path("t.dbf")).size(), size_t(kHeader + 11 * kLength + 1));
}

TEST_F(WriteTest, LocksThatAreRefusedAndNoTable) {
    OtherProgram other(path("t.dbf"));
    // A record's lock is the byte at 1000000000 plus its number; the byte at 1000000000 itself is
    // the append lock. With both held elsewhere and no waiting, the two writes return -2 at once.
    ASSERT_TRUE(other.lock(1000000000 + 5, 1));
    ASSERT_TRUE(other.lock(1000000000, 1));
    core_state.lock_wait = 0;
    Bytes before = read_file(path("t.dbf"));
    set_current(kNew);
    EXPECT_EQ(d4write(5), -2);
    EXPECT_EQ(d4append(), -2);
    EXPECT_EQ(read_file(path("t.dbf")), before);
    EXPECT_EQ(d4write(6), 0);  // another record's lock is free

    // Leaves no table selected, so all three calls must fail with a report instead of using a
    // table.
    d4reselect(-1);
    reported([] {
        EXPECT_EQ(d4write(1), -1);
        EXPECT_EQ(d4append(), -1);
        EXPECT_EQ(d4append_blank(), -1);
    });
    EXPECT_EQ(error_state.last_error, 240);
}

}  // namespace
