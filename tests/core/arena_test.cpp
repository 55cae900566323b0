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
    ASSERT_EQ(d4init(), 0);
    const int arena_call = os::calls(os::Op::alloc);
    // Before the error window exists (the table and window pools) the fixed line is all that
    // is shown; afterwards (the index and page pools, the work area) the error window.
    const std::string no_window = "^\nError Number: 980, No Error Window$";
    const std::string out_of_memory =
        "^\n          Error Number:    900\n\n          Out of Memory\n\n"
        "          Press a key \\.\\.\\.\n$";
    for (int call = 1; call < arena_call; ++call) {
        engine_reset();
        os::inject(os::Op::alloc, call, os::Fault::fail);
        EXPECT_EXIT(d4init(), testing::ExitedWithCode(1), call <= 2 ? no_window : out_of_memory)
            << "allocation " << call;
    }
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
    // A count of 0 or 1 skips nothing; sizes beyond what is free change nothing.
    m4reset();
    EXPECT_EQ(m4take(3, 1), base());
    EXPECT_EQ(m4take(5, 0), base() + 3);
    EXPECT_EQ(m4avail(), 997);
    EXPECT_EQ(m4take(70000, 65535), nullptr);
    EXPECT_EQ(m4take(-1, 1), nullptr);
    EXPECT_EQ(m4take(981, 1), base() + 3);  // 16 bytes stay free, at position 984
    EXPECT_EQ(m4take(5, 2), nullptr);       // a skip of 8 and 10 bytes do not fit
    EXPECT_EQ(m4avail(), 16);
    EXPECT_EQ(m4take(4, 2), base() + 992);  // a skip of 8 and 8 bytes: exactly the rest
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
