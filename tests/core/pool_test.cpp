#include "engine_test.h"

namespace {

struct Item {
    int16_t next, prev;
    int32_t payload;
};

class PoolTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(d4init(), 0);
        ASSERT_EQ(h4create(&pool_, 10, sizeof(Item), 5), 0);
    }
    void TearDown() override {
        h4destroy(&pool_);
        EngineTest::TearDown();
    }
    Item& at(int16_t n) { return *h4ptr<Item>(pool_, n); }
    char* pool_ = nullptr;
};

TEST_F(PoolTest, HandsOutInOrderAndGrowsByItsStepKeepingPayloads) {
    for (int16_t k = 0; k < 10; ++k) {
        ASSERT_EQ(h4alloc(&pool_, -1), k);
        at(k).payload = 1000 + k;
    }
    EXPECT_EQ(h4alloc(&pool_, -1), 10);
    EXPECT_EQ(h4capacity(pool_), 15);
    for (int16_t k = 0; k < 10; ++k)
        EXPECT_EQ(at(k).payload, 1000 + k);
    for (int16_t k = 11; k < 15; ++k)
        EXPECT_EQ(h4alloc(&pool_, -1), k);
}

TEST_F(PoolTest, ReusesLastFreedFirstAndZeroesPayload) {
    for (int k = 0; k < 8; ++k)
        at(h4alloc(&pool_, -1)).payload = 7;
    h4free(&pool_, 3);
    h4free(&pool_, 7);
    EXPECT_EQ(h4alloc(&pool_, -1), 7);
    EXPECT_EQ(h4alloc(&pool_, -1), 3);
    EXPECT_EQ(at(3).payload, 0);
    EXPECT_EQ(h4next(pool_, 3), -1);
    EXPECT_EQ(h4prev(pool_, 3), -1);
}

TEST_F(PoolTest, ListOperations) {
    int16_t a = h4alloc(&pool_, -1);
    int16_t b = h4alloc(&pool_, a);
    int16_t c = h4alloc(&pool_, b);
    EXPECT_EQ(h4first(&pool_, c), a);
    EXPECT_EQ(h4next(pool_, a), b);
    EXPECT_EQ(h4next(pool_, b), c);
    // Removing the middle returns its prev and joins the others.
    EXPECT_EQ(h4remove(&pool_, b), a);
    EXPECT_EQ(h4next(pool_, a), c);
    EXPECT_EQ(h4prev(pool_, c), a);
    // Before an anchor that is on a list.
    EXPECT_EQ(h4add(&pool_, c, b, 1), b);
    EXPECT_EQ(h4next(pool_, a), b);
    EXPECT_EQ(h4next(pool_, b), c);
    EXPECT_EQ(h4prev(pool_, c), b);
    // The first element's removal returns its next; a lone element's, -1.
    EXPECT_EQ(h4remove(&pool_, a), b);
    int16_t lone = h4alloc(&pool_, -1);
    EXPECT_EQ(h4remove(&pool_, lone), -1);
    EXPECT_EQ(h4remove(&pool_, -1), -1);
    EXPECT_EQ(h4first(&pool_, -1), -1);
    // Before a negative anchor makes a list of one.
    EXPECT_EQ(h4add(&pool_, -1, lone, 1), lone);
    EXPECT_EQ(h4next(pool_, lone), -1);
    EXPECT_EQ(h4prev(pool_, lone), -1);
    // Moving the last member to the front.
    EXPECT_EQ(h4move(&pool_, b, c, 1), c);
    EXPECT_EQ(h4first(&pool_, b), c);
    // Freeing a whole list from any member.
    h4free_all(&pool_, b);  // frees b, then its prev c
    EXPECT_EQ(h4alloc(&pool_, -1), c);
    EXPECT_EQ(h4alloc(&pool_, -1), b);
}

TEST_F(PoolTest, CreateRaisesArgumentsToTheirLeast) {
    char* p = nullptr;
    ASSERT_EQ(h4create(&p, 0, -3, 0), 0);
    EXPECT_EQ(h4capacity(p), 1);
    EXPECT_EQ(h4element_size(p), 4);  // room for the two link words
    // A growth step of 1: the second element grows the pool by one.
    EXPECT_EQ(h4alloc(&p, -1), 0);
    EXPECT_EQ(h4alloc(&p, 0), 1);
    EXPECT_EQ(h4capacity(p), 2);
    EXPECT_EQ(h4next(p, 0), 1);
    EXPECT_EQ(h4prev(p, 1), 0);
    h4destroy(&p);
}

TEST_F(PoolTest, AllocAfterAnAnchorInTheMiddleOfAList) {
    int16_t a = h4alloc(&pool_, -1);
    int16_t c = h4alloc(&pool_, a);
    int16_t b = h4alloc(&pool_, a);  // between a and c
    EXPECT_EQ(h4next(pool_, a), b);
    EXPECT_EQ(h4prev(pool_, b), a);
    EXPECT_EQ(h4next(pool_, b), c);
    EXPECT_EQ(h4prev(pool_, c), b);
    // Freeing the middle returns its prev and joins its neighbours.
    EXPECT_EQ(h4free(&pool_, b), a);
    EXPECT_EQ(h4next(pool_, a), c);
    EXPECT_EQ(h4prev(pool_, c), a);
    // Freeing the first returns its next; freeing the whole list from its last member.
    int16_t d = h4alloc(&pool_, c);
    EXPECT_EQ(d, b);  // the element freed last comes first
    EXPECT_EQ(h4free(&pool_, a), c);
    EXPECT_EQ(h4prev(pool_, c), -1);
    h4free_all(&pool_, d);  // d, then its prev c
    EXPECT_EQ(h4alloc(&pool_, -1), c);
    EXPECT_EQ(h4alloc(&pool_, -1), d);
    EXPECT_EQ(h4alloc(&pool_, -1), a);
    EXPECT_EQ(h4alloc(&pool_, -1), 3);
}

TEST_F(PoolTest, PoolOfExactlyTheLimit) {
    char* p = nullptr;
    ASSERT_EQ(h4create(&p, 16374, 4, 1), 0);  // 16374 x 4 + 8 = 65504 bytes
    EXPECT_EQ(h4capacity(p), 16374);
    for (int k = 0; k < 16374; ++k)
        ASSERT_EQ(h4alloc(&p, -1), k);
    h4free(&p, 16373);
    EXPECT_EQ(h4alloc(&p, -1), 16373);  // a full pool reuses what was freed
    h4destroy(&p);
}

using PoolDeathTest = PoolTest;

// The pattern of what standard error shows of the error window: the code, its message and
// at most one detail line (a pattern: brackets and dots are escaped by the caller).
std::string screen_of(const char* code, const char* message, const char* detail = nullptr) {
    std::string s =
        std::string("\n          Error Number:    ") + code + "\n\n          " + message + "\n";
    if (detail != nullptr) s += std::string("          ") + detail + "\n";
    return s + "\n          Press a key \\.\\.\\.\n$";
}

TEST_F(PoolDeathTest, FatalPoolErrors) {
    const std::string outside = screen_of("950", "Overwritten Memory", "H4FREE");
    const std::string too_big = screen_of("920", "Memory Allocation Error", "h4create\\(\\)");
    EXPECT_EXIT(h4free(&pool_, -1), testing::ExitedWithCode(1), outside);
    EXPECT_EXIT(h4free(&pool_, 10), testing::ExitedWithCode(1), outside);
    EXPECT_EXIT(
        {
            char* big = nullptr;
            h4create(&big, 16375, 4, 1);  // 65508 bytes
        },
        testing::ExitedWithCode(1), too_big);
    EXPECT_EXIT(
        {
            char* big = nullptr;
            h4create(&big, 4095, 16, 1);  // 65528 bytes
        },
        testing::ExitedWithCode(1), too_big);
    EXPECT_EXIT(
        {
            char* big = nullptr;
            h4create(&big, 16374, 4, 1);  // 65504 bytes: fits, one more element does not
            for (int k = 0; k <= 16374; ++k)
                h4alloc(&big, -1);
        },
        testing::ExitedWithCode(1), too_big);
    EXPECT_EXIT(
        {
            char* big = nullptr;
            h4create(&big, 4093, 16, 2);  // 65496 bytes: fits, its growth does not
            for (int k = 0; k < 4094; ++k)
                h4alloc(&big, -1);
        },
        testing::ExitedWithCode(1), too_big);
}

TEST_F(PoolDeathTest, GrowthWithoutMemoryEndsTheProgram) {
    for (int16_t k = 0; k < 10; ++k)
        h4alloc(&pool_, -1);
    os::inject(os::Op::alloc, 1, os::Fault::fail);
    EXPECT_EXIT(h4alloc(&pool_, -1), testing::ExitedWithCode(1), screen_of("900", "Out of Memory"));
}

}  // namespace
