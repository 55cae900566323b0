// The page cache: descending and going up, re-use of released pages, eviction and growth.
#include "index_fixture.h"

namespace {

class CacheTest : public IndexFixture {
  protected:
    // An index over a tree of `leaves` leaves of 2 keys each (key length 10).
    int16_t tree_index(const std::string& file, int leaves, int16_t table) {
        NtxShape shape = ntx_shape("NAME", 10);
        write_ntx(path(file), shape, two_level_tree(shape, leaves, 2));
        return bare_index(file, table);
    }
    // Visits leaf i of a two-level index from its root and goes back up.
    static void visit_leaf(int16_t index, int16_t i) {
        set_cur(index, i);
        ASSERT_GE(b4down(index, 1), 0);
        ASSERT_GE(b4up(index), 0);
    }
    static int32_t leaf_pos(int i) { return 1024 * (i + 1); }
};

TEST_F(CacheTest, ReDescentIntoTheSameChildReadsTheFileOnce) {
    int16_t t = bare_table();
    int16_t a = tree_index("a.ntx", 3, t);
    int reads = os::calls(os::Op::read);
    int16_t root = b4down(a, 1);
    ASSERT_GE(root, 0);
    EXPECT_EQ(blk(root).cur, 2);  // a branch is entered at its rightmost child
    set_cur(a, 0);
    int16_t leaf = b4down(a, 1);
    EXPECT_EQ(blk(leaf).page_pos, leaf_pos(0));
    EXPECT_EQ(blk(leaf).cur, 1);  // a leaf at its last key
    EXPECT_EQ(b4up(a), root);
    EXPECT_EQ(released_pages(a), std::vector<int32_t>{leaf_pos(0)});
    EXPECT_EQ(b4down(a, -1), leaf);
    EXPECT_EQ(blk(leaf).cur, 0);
    EXPECT_EQ(os::calls(os::Op::read) - reads, 2);
    EXPECT_EQ(path_pages(a), (std::vector<int32_t>{ix(a).header.root, leaf_pos(0)}));
    EXPECT_TRUE(released_pages(a).empty());
    EXPECT_EQ(ix(a).released_count, 0);
}

TEST_F(CacheTest, FullPoolEvictsOldestReleasedPageAndWritesItFirstWhenDirty) {
    int16_t t = bare_table();
    int16_t a = tree_index("a.ntx", 16, t);
    ASSERT_GE(b4down(a, 1), 0);
    for (int16_t i = 0; i < 11; ++i)
        visit_leaf(a, i);  // root + 11 released: the pool is full
    EXPECT_EQ(used_blocks(), 12);
    EXPECT_EQ(ix(a).released_count, 11);

    // Change the oldest released page (leaf 0) in the cache only.
    BlockSlot& oldest = blk(ix(a).released_oldest);
    ASSERT_EQ(oldest.page_pos, leaf_pos(0));
    oldest.page[1023] = 0x5A;
    oldest.dirty = 1;

    int writes = os::calls(os::Op::write);
    visit_leaf(a, 11);
    EXPECT_EQ(os::calls(os::Op::write) - writes, 1);
    EXPECT_EQ(read_file(path("a.ntx"))[size_t(leaf_pos(0)) + 1023], 0x5A);
    visit_leaf(a, 12);  // leaf 1 was clean: evicted without a write
    EXPECT_EQ(os::calls(os::Op::write) - writes, 1);

    std::vector<int32_t> expected;
    for (int i = 2; i <= 12; ++i)
        expected.push_back(leaf_pos(i));
    EXPECT_EQ(released_pages(a), expected);
    EXPECT_EQ(ix(a).released_count, 11);
    EXPECT_EQ(h4capacity(index_state.block_pool), 12);
}

// Three indexes on one table, opened a, b, c: the cyclic order is c, b, a, c, ... The requests
// come from c, whose path only grows; a and b each hold 5 released pages in a full pool.
struct VictimCase {
    int16_t limit;
    std::vector<char> victims;  // which index gives up its oldest page, request by request
};

class VictimTest : public CacheTest, public ::testing::WithParamInterface<VictimCase> {};

TEST_P(VictimTest, EvictionVisitsIndexesInCyclicOrder) {
    core_state.released_page_limit = GetParam().limit;
    int16_t t = bare_table();
    int16_t a = tree_index("a.ntx", 6, t);
    int16_t b = tree_index("b.ntx", 6, t);
    int16_t c = tree_index("c.ntx", 6, t);
    for (int16_t index : {a, b}) {
        ASSERT_GE(b4down(index, 1), 0);
        for (int16_t i = 0; i < 5; ++i)
            visit_leaf(index, i);
    }
    ASSERT_EQ(used_blocks(), 12);
    std::vector<char> victims;
    for (size_t k = 0; k < GetParam().victims.size(); ++k) {
        int16_t before_a = ix(a).released_count;
        int16_t before_b = ix(b).released_count;
        ASSERT_GE(b4get(c), 0);
        if (ix(a).released_count < before_a) victims.push_back('a');
        if (ix(b).released_count < before_b) victims.push_back('b');
    }
    EXPECT_EQ(victims, GetParam().victims);
    EXPECT_EQ(h4capacity(index_state.block_pool), 12);
    // Oldest first within each index: what is left is the newest pages.
    int16_t a_left = ix(a).released_count;
    std::vector<int32_t> expected;
    for (int i = 5 - a_left; i < 5; ++i)
        expected.push_back(leaf_pos(i));
    EXPECT_EQ(released_pages(a), expected);
}

INSTANTIATE_TEST_SUITE_P(Limits, VictimTest,
                         ::testing::Values(
                             // Below the limit after each eviction: the victims alternate.
                             VictimCase{20, {'b', 'a', 'b', 'a', 'b', 'a'}},
                             // An index that still holds the limit or more stays the victim.
                             VictimCase{3, {'b', 'b', 'b', 'a', 'a', 'a', 'b', 'a', 'b', 'a'}}),
                         [](const auto& info) {
                             return "limit" + std::to_string(info.param.limit);
                         });

// With the default limit of 20: an index left with 20 released pages after giving one up gives
// the next page as well; with 19 the search moves on.
TEST_F(CacheTest, IndexHoldingTheDefaultLimitStaysTheVictim) {
    int16_t t = bare_table();
    NtxShape shape = ntx_shape("NAME", 10);
    write_ntx(path("deep.ntx"), shape, chain_tree(shape, 26));
    int16_t deep = bare_index("deep.ntx", t);
    for (int k = 0; k < 27; ++k)
        ASSERT_GE(b4down(deep, 1), 0);
    ASSERT_EQ(i4close(deep), 0);  // the pool keeps its 27 blocks
    ASSERT_EQ(h4capacity(index_state.block_pool), 27);

    int16_t a = tree_index("a.ntx", 22, t);
    int16_t b = tree_index("b.ntx", 6, t);
    int16_t c = tree_index("c.ntx", 3, t);  // the cyclic order: c, b, a, c, ...
    ASSERT_GE(b4down(a, 1), 0);
    for (int16_t i = 0; i < 21; ++i)
        visit_leaf(a, i);
    ASSERT_GE(b4down(b, 1), 0);
    for (int16_t i = 0; i < 4; ++i)
        visit_leaf(b, i);
    ASSERT_EQ(used_blocks(), 27);
    EXPECT_EQ(ix(a).released_limit, 20);

    std::vector<char> victims;
    for (int k = 0; k < 6; ++k) {
        int16_t before_a = ix(a).released_count;
        ASSERT_GE(b4get(c), 0);
        victims.push_back(ix(a).released_count < before_a ? 'a' : 'b');
    }
    EXPECT_EQ(victims, (std::vector<char>{'b', 'a', 'a', 'b', 'a', 'b'}));
    EXPECT_EQ(h4capacity(index_state.block_pool), 27);
}

// A search that finds no released page anywhere ends where it began, and the cursor stays at
// that index: the next search begins there again.
TEST_F(CacheTest, SearchThatFindsNothingLeavesTheCursorWhereItBegan) {
    int16_t t = bare_table();
    int16_t a = tree_index("a.ntx", 3, t);
    int16_t b = tree_index("b.ntx", 3, t);
    NtxShape shape = ntx_shape("NAME", 10);
    write_ntx(path("c.ntx"), shape, chain_tree(shape, 11));
    int16_t c = bare_index("c.ntx", t);  // the cyclic order: c, b, a, c, ...
    for (int k = 0; k < 12; ++k)
        ASSERT_GE(b4down(c, 1), 0);
    ASSERT_EQ(used_blocks(), 12);

    ASSERT_GE(b4down(a, 1), 0);  // nothing to evict: the pool grows
    EXPECT_EQ(h4capacity(index_state.block_pool), 17);
    EXPECT_EQ(index_state.eviction_cursor, a);

    // a and b both give up pages now; the search begins at a again.
    visit_leaf(a, 0);
    visit_leaf(a, 1);
    ASSERT_GE(b4down(b, 1), 0);
    visit_leaf(b, 0);
    ASSERT_EQ(used_blocks(), 17);
    ASSERT_GE(b4get(c), 0);
    EXPECT_EQ(ix(a).released_count, 1);
    EXPECT_EQ(ix(b).released_count, 1);
}

TEST_F(CacheTest, PoolGrowsByFiveWhenEveryBlockIsOnAPath) {
    int16_t t = bare_table();
    NtxShape shape = ntx_shape("NAME", 10);
    write_ntx(path("deep.ntx"), shape, chain_tree(shape, 13));
    int16_t d = bare_index("deep.ntx", t);
    for (int k = 0; k < 14; ++k)
        ASSERT_GE(b4down(d, 1), 0) << k;
    EXPECT_EQ(b4down(d, 1), -1);  // the last page is a leaf
    EXPECT_EQ(h4capacity(index_state.block_pool), 17);
    EXPECT_EQ(path_pages(d).size(), 14u);
    EXPECT_EQ(used_blocks(), 14);
    EXPECT_EQ(ix(d).released_count, 0);
}

TEST_F(CacheTest, PathEdges) {
    int16_t t = bare_table();
    NtxShape shape = ntx_shape("NAME", 10);
    write_ntx(path("leaf.ntx"), shape, {ntx_key_page(shape, {{0, 1, "A"}, {0, 2, "B"}})});
    NtxShape empty_spec = ntx_shape("NAME", 10);
    write_ntx(path("empty.ntx"), empty_spec, {ntx_key_page(empty_spec, {})});
    int16_t a = bare_index("leaf.ntx", t);
    int16_t e = bare_index("empty.ntx", t);

    EXPECT_EQ(b4up(a), -2);
    EXPECT_EQ(b4entry(a), nullptr);
    int16_t root = b4down(a, 1);  // the root is loaded even when it is a leaf
    ASSERT_GE(root, 0);
    EXPECT_EQ(b4leaf(a), 1);
    EXPECT_EQ(blk(root).cur, 1);
    EXPECT_EQ(b4up(a), -1);  // the root stays
    EXPECT_EQ(path_pages(a), std::vector<int32_t>{1024});
    int reads = os::calls(os::Op::read);
    EXPECT_EQ(b4down(a, 1), -1);  // a leaf has no child
    EXPECT_EQ(os::calls(os::Op::read), reads);
    EXPECT_EQ(used_blocks(), 1);

    set_cur(a, 2);  // the free place after the last key
    uint8_t* entry = b4entry(a);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry - blk(root).page, 2 * shape.max_items + 4 + 2 * shape.item_size);
    set_cur(a, 0);
    EXPECT_EQ(ntx_entry_recno(b4entry(a)), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ntx_entry_key(b4entry(a))), 10),
              ntx_key("A", 10));
    set_cur(a, 3);
    EXPECT_EQ(b4entry(a), nullptr);
    set_cur(a, -1);
    EXPECT_EQ(b4entry(a), nullptr);

    int16_t er = b4down(e, 1);  // an empty leaf is entered before its first place
    ASSERT_GE(er, 0);
    EXPECT_EQ(b4leaf(e), 1);
    EXPECT_EQ(blk(er).cur, -1);
    EXPECT_EQ(b4entry(e), nullptr);
}

// The block of a page that could not be read goes back to the pool: a part of a page must not
// be taken for a page of the tree by the next operation.
TEST_F(CacheTest, ShortPageReadReportsAndGivesTheBlockBack) {
    int16_t t = bare_table();
    int16_t a = tree_index("a.ntx", 3, t);
    ASSERT_GE(b4down(a, 1), 0);
    set_cur(a, 1);
    os::inject(os::Op::read, 1, os::Fault::short_count);
    EXPECT_EQ(b4down(a, 1), -2);
    EXPECT_EQ(error_state.last_error, 140);
    EXPECT_EQ(path_pages(a), std::vector<int32_t>{ix(a).header.root});
    EXPECT_EQ(used_blocks(), 1);
    // The next descent reads the page afresh.
    ASSERT_GE(b4down(a, 1), 0);
    EXPECT_EQ(path_pages(a), (std::vector<int32_t>{ix(a).header.root, 2048}));
    EXPECT_EQ(b4free_all(a), 0);
    EXPECT_EQ(used_blocks(), 0);
}

TEST_F(CacheTest, WritesAndDropsPages) {
    int16_t t = bare_table();
    int16_t a = tree_index("a.ntx", 4, t);
    ASSERT_GE(b4down(a, 1), 0);
    visit_leaf(a, 0);
    visit_leaf(a, 1);
    set_cur(a, 2);
    int16_t leaf = b4down(a, 1);
    blk(leaf).page[1000] = 0x11;
    blk(leaf).dirty = 1;
    blk(ix(a).released_newest).page[1000] = 0x22;
    blk(ix(a).released_newest).dirty = 1;

    // A short write is reported; the page is no longer marked dirty and stays cached.
    os::inject(os::Op::write, 1, os::Fault::short_count);
    EXPECT_EQ(b4free_all(a), -1);
    EXPECT_EQ(error_state.last_error, 160);
    EXPECT_EQ(blk(leaf).dirty, 0);
    EXPECT_EQ(used_blocks(), 4);

    blk(leaf).dirty = 1;
    EXPECT_EQ(b4free_all(a), 0);
    std::vector<unsigned char> file = read_file(path("a.ntx"));
    EXPECT_EQ(file[size_t(leaf_pos(2)) + 1000], 0x11);
    EXPECT_EQ(file[size_t(leaf_pos(1)) + 1000], 0x22);
    EXPECT_EQ(used_blocks(), 0);
    EXPECT_EQ(ix(a).path, -1);
    EXPECT_EQ(ix(a).released_oldest, -1);
    EXPECT_EQ(ix(a).released_newest, -1);
    EXPECT_EQ(ix(a).released_count, 0);
}

}  // namespace
