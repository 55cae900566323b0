// The index lock with its change detection, flush and close.
#include "index_fixture.h"

namespace {

class LockTest : public IndexFixture {
  protected:
    int16_t tree_index(const std::string& file, int16_t table, int16_t version = 25) {
        NtxShape shape = ntx_shape("NAME", 10);
        shape.version = version;
        write_ntx(path(file), shape, two_level_tree(shape, 3, 2));
        return bare_index(file, table);
    }
    // Root on the path, leaf 0 released, leaf 1 on the path.
    static void load_pages(int16_t index) {
        ASSERT_GE(b4down(index, 1), 0);
        set_cur(index, 0);
        ASSERT_GE(b4down(index, 1), 0);
        ASSERT_GE(b4up(index), 0);
        set_cur(index, 1);
        ASSERT_GE(b4down(index, 1), 0);
    }
    // Another program's open of the same file.
    int other_open(const std::string& file) {
        char name[u4name_size];
        u4name(name, path(file).c_str(), "");
        return os::open_existing(name);
    }
    // Another program changes the index as the protocol wants: under the lock, raising version.
    void other_program_sets_version(const std::string& file, int16_t version) {
        int fd = other_open(file);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(os::lock(fd, u4lock_base, 1, false), 0);
        uint8_t bytes[2] = {uint8_t(version), uint8_t(version >> 8)};
        ASSERT_EQ(os::seek(fd, 2), 2);
        ASSERT_EQ(os::write(fd, bytes, 2), 2);
        ASSERT_EQ(os::unlock(fd, u4lock_base, 1), 0);
        os::close(fd);
    }
    // Whether another program could take the index lock now.
    bool lock_is_free(const std::string& file) {
        int fd = other_open(file);
        bool free = os::lock(fd, u4lock_base, 1, false) == 0;
        os::close(fd);
        return free;
    }
};

TEST_F(LockTest, LockDropsEveryCachedPageWhenAnotherProgramRaisedTheVersion) {
    int16_t t = bare_table();
    int16_t a = tree_index("a.ntx", t);
    ASSERT_EQ(i4lock(a, 1), 0);
    load_pages(a);
    ASSERT_EQ(i4flush(a), 0);
    ix(a).append_pos = 4096;

    // Unchanged file: the pages stay valid.
    ASSERT_EQ(i4lock(a, 1), 0);
    EXPECT_EQ(used_blocks(), 3);
    ASSERT_EQ(i4flush(a), 0);

    other_program_sets_version("a.ntx", 26);
    ASSERT_EQ(i4lock(a, 1), 0);
    EXPECT_EQ(ix(a).locked, -1);
    EXPECT_EQ(ix(a).seen_version, 26);
    EXPECT_EQ(ix(a).append_pos, 0);
    EXPECT_EQ(used_blocks(), 0);
    EXPECT_EQ(ix(a).path, -1);
    EXPECT_EQ(ix(a).released_count, 0);
    int reads = os::calls(os::Op::read);
    ASSERT_GE(b4down(a, 1), 0);  // the root is read afresh
    EXPECT_EQ(os::calls(os::Op::read) - reads, 1);

    // While the lock is held, nothing is read again whatever the file says.
    write_file16("a.ntx", 2, 27);
    reads = os::calls(os::Op::read);
    EXPECT_EQ(i4lock(a, 1), 0);
    EXPECT_EQ(os::calls(os::Op::read), reads);
    EXPECT_EQ(used_blocks(), 1);
}

TEST_F(LockTest, TwoChangesUnderOneLockRaiseTheVersionOnce) {
    int16_t t = bare_table();
    int16_t a = tree_index("a.ntx", t, 25);
    ASSERT_EQ(i4lock(a, 1), 0);
    EXPECT_FALSE(lock_is_free("a.ntx"));
    for (int change = 0; change < 2; ++change)  // as every changing operation does
        ix(a).header.version = int16_t(ix(a).seen_version + 1);
    EXPECT_EQ(i4flush(a), 0);
    EXPECT_EQ(file16("a.ntx", 2), 26);
    EXPECT_EQ(ix(a).seen_version, 26);
    EXPECT_EQ(ix(a).locked, 0);
    EXPECT_TRUE(lock_is_free("a.ntx"));
}

TEST_F(LockTest, FlushOfAnIndexNeverLockedWritesPagesOnly) {
    int16_t t = bare_table();
    int16_t a = tree_index("a.ntx", t);
    load_pages(a);
    blk(ix(a).path).page[1000] = 0x33;
    blk(ix(a).path).dirty = 1;
    blk(ix(a).released_newest).page[1000] = 0x44;
    blk(ix(a).released_newest).dirty = 1;
    ix(a).header.version = 99;  // not written without the lock
    std::vector<unsigned char> before = read_file(path("a.ntx"));
    int locks = os::calls(os::Op::lock), unlocks = os::calls(os::Op::unlock);

    EXPECT_EQ(i4flush(a), 0);
    std::vector<unsigned char> after = read_file(path("a.ntx"));
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 1024, after.begin()));
    EXPECT_EQ(after[2048 + 1000], 0x33);
    EXPECT_EQ(after[1024 + 1000], 0x44);
    EXPECT_EQ(os::calls(os::Op::lock), locks);
    EXPECT_EQ(os::calls(os::Op::unlock), unlocks);
    EXPECT_EQ(used_blocks(), 3);  // the pages stay cached, clean
    EXPECT_EQ(blk(ix(a).path).dirty, 0);
}

TEST_F(LockTest, FlushOfTheSelectedTableStartsAtTheNewestIndexAndStopsAtAFailure) {
    int16_t t = bare_table();
    int16_t a = tree_index("a.ntx", t);
    int16_t b = tree_index("b.ntx", t);
    auto page_byte = [&](const char* file, int16_t index) {
        return read_file(path(file))[size_t(ix(index).header.root) + 1000];
    };
    for (int16_t index : {a, b}) {
        ASSERT_EQ(i4lock(index, 1), 0);
        ASSERT_GE(b4down(index, 1), 0);
        blk(ix(index).path).page[1000] = 0x55;
        blk(ix(index).path).dirty = 1;
    }
    os::inject(os::Op::write, 1, os::Fault::fail);  // the first page write fails: b's
    EXPECT_EQ(i4flush(-1), -1);
    EXPECT_EQ(error_state.last_error, 160);
    EXPECT_NE(page_byte("b.ntx", b), 0x55);
    EXPECT_EQ(ix(b).locked, 0);              // its header and lock are handled all the same
    EXPECT_NE(page_byte("a.ntx", a), 0x55);  // a comes after b and is not reached
    EXPECT_EQ(ix(a).locked, -1);
    EXPECT_EQ(i4flush(-1), 0);
    EXPECT_EQ(page_byte("a.ntx", a), 0x55);
    EXPECT_EQ(ix(a).locked, 0);
}

TEST_F(LockTest, FailedPageWriteDoesNotStopTheFlushButFailsIt) {
    int16_t t = bare_table();
    int16_t a = tree_index("a.ntx", t);
    ASSERT_EQ(i4lock(a, 1), 0);
    load_pages(a);  // leaf 1 on the path, leaf 0 released
    for (int16_t block : {ix(a).path, ix(a).released_newest}) {
        blk(block).page[1000] = 0x56;
        blk(block).dirty = 1;
    }
    os::inject(os::Op::write, 1, os::Fault::short_count);  // the path head's page
    EXPECT_EQ(i4flush(a), -1);
    std::vector<unsigned char> file = read_file(path("a.ntx"));
    EXPECT_NE(file[2048 + 1000], 0x56);
    EXPECT_EQ(file[1024 + 1000], 0x56);  // the released page is written after it
    EXPECT_EQ(ix(a).locked, 0);
}

TEST_F(LockTest, LockFailures) {
    int16_t t = bare_table();
    int16_t a = tree_index("a.ntx", t);

    // Held by another program and not waiting: nothing is read.
    int fd = other_open("a.ntx");
    ASSERT_EQ(os::lock(fd, u4lock_base, 1, false), 0);
    int reads = os::calls(os::Op::read);
    EXPECT_EQ(i4lock(a, 0), -2);
    EXPECT_EQ(os::calls(os::Op::read), reads);
    EXPECT_EQ(ix(a).locked, 0);
    os::close(fd);

    // Refused for another reason (error 400): not locked.
    os::inject(os::Op::lock, 1, os::Fault::errno_other);
    EXPECT_EQ(i4lock(a, 1), -1);
    EXPECT_EQ(error_state.last_error, 400);
    EXPECT_EQ(ix(a).locked, 0);

    // The header cannot be read: error 140, and the lock byte is given back.
    os::inject(os::Op::read, 1, os::Fault::short_count);
    EXPECT_EQ(i4lock(a, 1), -1);
    EXPECT_EQ(error_state.last_error, 140);
    EXPECT_EQ(ix(a).locked, 0);
    EXPECT_TRUE(lock_is_free("a.ntx"));

    // Another program left a header whose geometry is unusable: error 320, image kept.
    write_file16("a.ntx", 14, 500);
    EXPECT_EQ(i4lock(a, 1), -1);
    EXPECT_EQ(error_state.last_error, 320);
    EXPECT_EQ(ix(a).header.key_length, 10);
    EXPECT_EQ(ix(a).locked, 0);
    EXPECT_TRUE(lock_is_free("a.ntx"));
}

TEST_F(LockTest, FlushFailuresKeepTheLock) {
    int16_t t = bare_table();
    int16_t a = tree_index("a.ntx", t);
    ASSERT_EQ(i4lock(a, 1), 0);
    ix(a).header.version = int16_t(ix(a).seen_version + 1);
    os::inject(os::Op::write, 1, os::Fault::short_count);
    EXPECT_EQ(i4flush(a), -1);
    EXPECT_EQ(error_state.last_error, 160);
    EXPECT_EQ(ix(a).locked, -1);

    os::inject(os::Op::unlock, 1, os::Fault::errno_other);
    EXPECT_EQ(i4flush(a), -1);
    EXPECT_EQ(error_state.last_error, 450);
    EXPECT_EQ(ix(a).locked, -1);
    EXPECT_EQ(i4flush(a), 0);
    EXPECT_EQ(ix(a).locked, 0);
}

TEST_F(LockTest, CloseTakesTheIndexOffItsTable) {
    int16_t t = bare_table();
    int16_t a = tree_index("a.ntx", t);
    int16_t b = tree_index("b.ntx", t);
    int16_t c = tree_index("c.ntx", t);
    TableSlot* table = d4slot(t);
    i4select(b);

    index_state.eviction_cursor = a;
    ASSERT_GE(b4down(a, 1), 0);
    blk(ix(a).path).page[1000] = 0x66;
    blk(ix(a).path).dirty = 1;
    EXPECT_EQ(i4close(a), 0);  // the cursor's index: the cursor is reset
    EXPECT_EQ(index_state.eviction_cursor, -1);
    EXPECT_EQ(read_file(path("a.ntx"))[size_t(1024 * 4) + 1000], 0x66);
    EXPECT_EQ(used_blocks(), 0);
    EXPECT_EQ(table->index_list, c);
    EXPECT_EQ(table->selected_index, b);

    EXPECT_EQ(i4close(b), 0);  // the selected index: none is selected
    EXPECT_EQ(table->selected_index, -1);
    EXPECT_EQ(table->index_list, c);
    EXPECT_EQ(ix(c).prev, -1);

    int16_t d = tree_index("d.ntx", t);
    EXPECT_EQ(i4close(d), 0);  // the index that the list names: the list names the older one
    EXPECT_EQ(table->index_list, c);
    EXPECT_EQ(i4close(c), 0);
    EXPECT_EQ(table->index_list, -1);
    EXPECT_EQ(h4alloc(&index_state.pool, -1), c);  // the slots are free again
}

TEST_F(LockTest, CloseRefusals) {
    int16_t t = bare_table();
    int16_t a = tree_index("a.ntx", t);
    NtxShape shape = ntx_shape("NAME", 10);
    write_ntx(path("lone.ntx"), shape, two_level_tree(shape, 2, 2));
    int16_t lone = bare_index("lone.ntx", -1);
    int16_t stray = bare_index("lone.ntx", t, false);  // names the table, not on its list

    for (int16_t bad : {int16_t(-1), lone, stray, int16_t(9)}) {
        error_state.last_error = 0;
        EXPECT_EQ(i4close(bad), -1) << bad;
        EXPECT_EQ(error_state.last_error, 310) << bad;
    }
    EXPECT_NE(ix(lone).file_name, nullptr);

    // A failing file close: the pages are dropped and the slot kept; closing again frees it.
    ASSERT_GE(b4down(a, 1), 0);
    os::inject(os::Op::close, 1, os::Fault::fail);
    EXPECT_EQ(i4close(a), -1);
    EXPECT_EQ(error_state.last_error, 310);
    EXPECT_EQ(used_blocks(), 0);
    EXPECT_EQ(d4slot(t)->index_list, a);
    EXPECT_EQ(i4close(a), 0);
    EXPECT_EQ(d4slot(t)->index_list, -1);
}

}  // namespace
