// Damaged index files: whatever a page's count and offset table say, the cache never hands out
// an entry that reaches outside its page, and a header either opens consistently or is refused.
#include <random>

#include "index_fixture.h"

namespace {

using CorruptTest = IndexFixture;

TEST_F(CorruptTest, EntriesOfDamagedPagesStayInsideThePage) {
    // The fixed seed gives the same damage in every run, so a failing round can be repeated.
    std::mt19937 rng(20261222);
    int16_t t = bare_table();
    for (int round = 0; round < 300; ++round) {
        NtxShape shape = ntx_shape("NAME", int16_t(1 + rng() % 60));
        std::vector<Page> pages = two_level_tree(shape, 3, 2);
        for (Page& p : pages) {
            // Damage the count and a few offset-table entries and child pointers.
            for (int k = int(rng() % 6); k > 0; --k) {
                // Half of the hits fall in the first 24 bytes, which hold the count and the first
                // 11 offsets; the others fall anywhere in the page.
                size_t at = rng() % 2 == 0 ? rng() % 24 : rng() % 1024;
                p[at] = uint8_t(rng());
            }
        }
        write_ntx(path("d.ntx"), shape, pages);
        int16_t d = bare_index("d.ntx", t);
        for (int step = 0; step < 12; ++step) {
            int16_t head = ix(d).path;
            if (head >= 0) {
                int16_t count = ntx_page_count(blk(head).page);
                // Picks a place from -2 to 5, or the same distance from the page's count, to try
                // both ends of the entries. The count may itself be damaged, so the place can be
                // far outside the page.
                blk(head).cur = int16_t(int(rng() % 8) - 2 + (rng() % 2 ? count : 0));
                // A null entry is a proper answer for a bad place or slot; only an entry that is
                // handed out must lie in the page with its whole length.
                if (const uint8_t* e = b4entry(d)) {
                    const uint8_t* page = blk(ix(d).path).page;
                    ASSERT_GE(e, page);
                    ASSERT_LE(e + ix(d).header.item_size, page + kNtxPageSize);
                }
            }
            // The results of the moves are ignored, since a damaged page may be refused at any
            // step.
            if (rng() % 3 == 0)
                b4up(d);
            else
                b4down(d, int16_t(rng() % 2 ? 1 : -1));
        }
        ASSERT_EQ(b4free_all(d), 0);
        ASSERT_EQ(i4close(d), 0);
    }
}

TEST_F(CorruptTest, RandomGeometryOpensOnlyWhenConsistent) {
    std::mt19937 rng(7);
    write_dbf(path("cust.dbf"), {{"NAME", 'C', 10}}, {{"Smith"}});
    ASSERT_EQ(d4open("cust"), 0);
    for (int round = 0; round < 300; ++round) {
        NtxShape shape = ntx_shape("NAME", 10);
        // Gives -10 to 689, so negative, zero and far too large values all occur.
        auto small = [&] { return int16_t(int(rng() % 700) - 10); };
        if (rng() % 2) shape.key_length = small();
        if (rng() % 2) shape.item_size = small();
        if (rng() % 2) shape.max_items = small();
        if (rng() % 2) shape.half_page = small();
        if (rng() % 4 == 0) shape.signature = int16_t(rng());
        // The page itself is built from an undamaged shape, which leaves the header as the only
        // thing to refuse.
        write_ntx(path("r.ntx"), shape, {ntx_key_page(ntx_shape("NAME", 10), {})});
        int16_t r = i4open("r");
        // With key length 10 and 50 items the last rule gives 104 + 51 * 18 = 1022, which fits.
        bool consistent = shape.key_length >= 1 && shape.key_length <= 338 && shape.half_page > 0 &&
                          shape.max_items == 2 * shape.half_page &&
                          shape.item_size == shape.key_length + 8 &&
                          (shape.signature == 6 || shape.signature == 262) &&
                          2 * shape.max_items + 4 + (shape.max_items + 1) * shape.item_size <= 1024;
        if (!consistent) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(error_state.last_error, 320);
            continue;
        }
        // A consistent header with another key length is refused by the key test.
        if (shape.key_length != 10) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(error_state.last_error, 360);
            continue;
        }
        // The expected number is 0 in each round, so refused opens must not use up index numbers.
        ASSERT_EQ(r, 0);
        ASSERT_EQ(i4close(r), 0);
    }
}

}  // namespace
