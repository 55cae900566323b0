// What the table layer does to its indexes: lock them with the table, unlock them, let them go
// before a record the table's lock does not cover, and close them with the table.
#include "index_fixture.h"

namespace {

class TableHooksTest : public IndexFixture {
  protected:
    // Table CUST (NAME C(10), three records) with two indexes on NAME, one and two.
    void SetUp() override {
        IndexFixture::SetUp();
        write_dbf(path("cust.dbf"), {{"NAME", 'C', 10}}, {{"Smith"}, {"Jones"}, {"Brown"}});
        for (const char* file : {"one.ntx", "two.ntx"}) {
            NtxShape shape = ntx_shape("NAME", 10);
            write_ntx(path(file), shape, two_level_tree(shape, 3, 2));
        }
        fds_ = open_descriptors();
        ASSERT_EQ(d4open("cust"), 0);
        one_ = i4open("one");
        two_ = i4open("two");
        ASSERT_EQ(one_, 0);
        ASSERT_EQ(two_, 1);
    }
    void load(int16_t index) {
        ASSERT_GE(b4down(index, 1), 0);
        set_cur(index, 0);
        ASSERT_GE(b4down(index, 1), 0);
    }
    int fds_ = 0;
    int16_t one_ = -1, two_ = -1;
};

TEST_F(TableHooksTest, LockAllLocksEveryIndexAndOptionallyDropsItsPages) {
    load(one_);
    load(two_);
    ASSERT_EQ(d4lock_all(1, 0), 0);
    EXPECT_EQ(d4current()->lock_state, 1);
    EXPECT_EQ(ix(one_).locked, -1);
    EXPECT_EQ(ix(two_).locked, -1);
    EXPECT_EQ(used_blocks(), 4);

    ASSERT_EQ(d4unlock(-1), 0);
    EXPECT_EQ(ix(one_).locked, 0);
    EXPECT_EQ(ix(two_).locked, 0);
    ASSERT_EQ(d4lock_all(1, 1), 0);
    EXPECT_EQ(ix(one_).locked, -1);
    EXPECT_EQ(used_blocks(), 0);
}

TEST_F(TableHooksTest, UnlockingTheTableWritesAndUnlocksItsIndexes) {
    ASSERT_EQ(d4lock_all(1, 1), 0);
    ix(two_).header.version = int16_t(ix(two_).seen_version + 1);
    load(one_);
    blk(ix(one_).path).page[1000] = 0x77;
    blk(ix(one_).path).dirty = 1;
    ASSERT_EQ(d4unlock(-1), 0);
    EXPECT_EQ(ix(one_).locked, 0);
    EXPECT_EQ(ix(two_).locked, 0);
    EXPECT_EQ(file16("two.ntx", 2), 1);
    EXPECT_EQ(file16("one.ntx", 2), 0);
    EXPECT_EQ(read_file(path("one.ntx"))[1024 + 1000], 0x77);
}

TEST_F(TableHooksTest, ReadingARecordTheLockDoesNotCoverUnlocksTheIndexes) {
    ASSERT_EQ(i4lock(one_, 1), 0);
    ASSERT_EQ(d4read(2), 0);  // no table lock covered record 2
    EXPECT_EQ(ix(one_).locked, 0);
    EXPECT_EQ(d4current()->locked_record, 2);

    ASSERT_EQ(i4lock(one_, 1), 0);
    ASSERT_EQ(d4read(2), 0);  // record 2 is locked now: the index keeps its lock
    EXPECT_EQ(ix(one_).locked, -1);
}

TEST_F(TableHooksTest, CloseClosesEveryIndex) {
    load(one_);
    blk(ix(one_).path).page[1000] = 0x78;
    blk(ix(one_).path).dirty = 1;
    index_state.eviction_cursor = one_;
    EXPECT_EQ(d4close(), 0);
    EXPECT_EQ(read_file(path("one.ntx"))[1024 + 1000], 0x78);
    EXPECT_EQ(index_state.eviction_cursor, -1);
    EXPECT_EQ(used_blocks(), 0);
    EXPECT_EQ(open_descriptors(), fds_);
    EXPECT_EQ(h4alloc(&index_state.pool, -1), one_);  // both slots are free, newest closed first
    EXPECT_EQ(h4alloc(&index_state.pool, -1), two_);
}

TEST_F(TableHooksTest, CloseGoesOnPastAnIndexThatCannotBeClosed) {
    ASSERT_EQ(d4lock_all(1, 1), 0);
    load(two_);
    blk(ix(two_).path).dirty = 1;
    os::inject(os::Op::write, 1, os::Fault::fail);  // two's page cannot be written
    EXPECT_EQ(d4close(), -1);
    EXPECT_EQ(error_state.last_error, 160);
    EXPECT_EQ(table_state.list, -1);
    EXPECT_EQ(used_blocks(), 0);
    EXPECT_EQ(open_descriptors(), fds_);
    EXPECT_EQ(h4alloc(&index_state.pool, -1), one_);
    EXPECT_EQ(h4alloc(&index_state.pool, -1), two_);
}

}  // namespace
