#include "engine_test.h"

namespace {

class ArenaTest : public EngineTest {
  protected:
    char* base() const { return core_state.arena.base; }
};

TEST_F(ArenaTest, StartUpMakesTheEngineArenaAndSettings) {
    ASSERT_EQ(d4init(), 0);
    EXPECT_EQ(core_state.arena.total, 64512);
    EXPECT_EQ(m4avail(), 64512);
    EXPECT_EQ(error_state.last_error, 0);
    EXPECT_EQ(expr_state.work_size, 3000);
    EXPECT_EQ(h4capacity(table_state.pool), 10);
    EXPECT_EQ(h4capacity(index_state.pool), 10);
    EXPECT_EQ(h4capacity(index_state.block_pool), 12);
    EXPECT_EQ(core_state.lock_wait, 1);
    EXPECT_EQ(core_state.read_lock_mode, 1);
    EXPECT_EQ(core_state.released_page_limit, 20);
    EXPECT_EQ(core_state.unique_error, 0);
    EXPECT_EQ(core_state.eof_byte, 0x1A);
    EXPECT_EQ(d4init(), -1);  // once only
}

TEST_F(ArenaTest, StartUpWithoutArenaMemoryStillWorks) {
    // Count the allocations of a start-up; the arena's request is the last one.
    ASSERT_EQ(d4init(), 0);
    int arena_call = os::calls(os::Op::alloc);
    engine_reset();
    os::inject(os::Op::alloc, arena_call, os::Fault::fail);
    ASSERT_EQ(d4init(), 0);
    EXPECT_EQ(core_state.arena.total, 0);
    EXPECT_EQ(m4take(1, 1), nullptr);
}

using ArenaDeathTest = ArenaTest;

TEST_F(ArenaDeathTest, StartUpWithoutPoolMemoryEndsTheProgram) {
    os::inject(os::Op::alloc, 0, os::Fault::fail);
    EXPECT_EXIT(d4init(), testing::ExitedWithCode(1), "");
}

TEST_F(ArenaTest, TakesWithAlignmentSkip) {
    ASSERT_EQ(m4setup(1000, 0, 1), 1000);
    EXPECT_EQ(m4take(100, 1), base());
    EXPECT_EQ(m4avail(), 900);
    EXPECT_EQ(m4take(10, 16), base() + 112);  // 100 mod 16 = 4: skips 12
    EXPECT_EQ(m4avail(), 900 - 172);
    m4reset();
    EXPECT_EQ(m4take(10, 16), base() + 16);  // an aligned position still skips 16
    m4reset();
    EXPECT_EQ(m4take(1001, 1), nullptr);
    EXPECT_EQ(m4avail(), 1000);
    EXPECT_EQ(m4take(1000, 1), base());
    EXPECT_EQ(m4avail(), 0);
}

TEST_F(ArenaTest, MarkReleaseSaveRestore) {
    ASSERT_EQ(m4setup(4096, 0, 1), 4096);
    m4take(10, 1);
    m4mark();
    m4take(100, 1);
    m4take(7, 3);
    m4release();
    EXPECT_EQ(m4avail(), 4086);
    ArenaState saved;
    m4save(&saved);
    m4take(500, 2);
    m4restore(&saved);
    EXPECT_EQ(m4avail(), 4086);
}

TEST_F(ArenaTest, SetupRequests) {
    EXPECT_EQ(m4setup(0, 0, 0), 0);
    EXPECT_EQ(core_state.arena.total, 0);
    os::inject(os::Op::alloc, 0, os::Fault::fail);
    EXPECT_EQ(m4setup(48, 16, 16), -2);
    EXPECT_EQ(os::calls(os::Op::alloc), 3);  // 48, 32 and 16 bytes
    os::clear_faults();
    os::inject(os::Op::alloc, 0, os::Fault::fail);
    EXPECT_EQ(m4setup(48, 64, 16), -2);  // a minimum above the size becomes the size
    EXPECT_EQ(os::calls(os::Op::alloc), 1);
    EXPECT_EQ(core_state.arena.total, 0);
}

}  // namespace
