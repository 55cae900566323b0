// Key insertion: the first key, splits with each choice of median, new pages from the free list
// or the end of the file, equal keys, refusals, keys holding NUL bytes, and full-page geometry.
#include <algorithm>
#include <random>

#include "index_fixture.h"

namespace {

using Entries = std::vector<std::pair<std::string, int32_t>>;

class InsertTest : public IndexFixture {
  protected:
    static std::string k10(int n) {
        char b[16];
        std::snprintf(b, sizeof b, "K%02d", n);
        return ntx_key(b, 10);
    }
    // The keys and records of a page in the file, in entry order.
    Entries file_page(const std::string& file, int32_t pos, int16_t key_length) {
        std::vector<unsigned char> bytes = read_file(path(file));
        Entries out;
        const uint8_t* page = bytes.data() + pos;
        for (int i = 0; i < ntx_page_count(page); ++i) {
            const uint8_t* e = ntx_page_entry(page, i, int16_t(key_length + 8));
            out.push_back({std::string(reinterpret_cast<const char*>(e + 8), size_t(key_length)),
                           ntx_entry_recno(e)});
        }
        return out;
    }
    static int32_t file_child(const std::vector<unsigned char>& bytes, int32_t pos, int i,
                              int16_t item_size) {
        return ntx_entry_child(ntx_page_entry(bytes.data() + pos, i, item_size));
    }
    static int32_t file32(const std::vector<unsigned char>& bytes, size_t at) {
        return int32_t(le_get32(bytes.data() + at));
    }
};

TEST_F(InsertTest, FirstKeyGoesToTheEmptyRoot) {
    int16_t e = empty_index("e.ntx", 10, bare_table());
    int16_t version = ix(e).header.version;
    ASSERT_EQ(i4add(e, k10(1).data(), 7), 0);
    EXPECT_EQ(ix(e).header.version, version + 1);
    EXPECT_EQ(path_pages(e), std::vector<int32_t>{1024});
    EXPECT_EQ(blk(ix(e).path).dirty, 1);
    ASSERT_EQ(i4flush(e), 0);
    EXPECT_EQ(file_page("e.ntx", 1024, 10), (Entries{{k10(1), 7}}));
    EXPECT_EQ(file16("e.ntx", 2), version + 1);
    EXPECT_EQ(read_file(path("e.ntx")).size(), 2048u);
}

// The 51st key into a full root leaf of key length 10 (50 keys, half 25), the new key lowest,
// the median, or highest: the new root holds the 26th smallest key, its entry 0 leads to a new
// page of the 25 smallest, its entry 1 to the old root page with the 25 largest.
TEST_F(InsertTest, FullRootSplitsAroundTheMedian) {
    int16_t table = bare_table();
    for (int last : {1, 10, 26, 27, 51}) {
        SCOPED_TRACE(last);
        std::mt19937 rng{uint32_t(last)};
        std::vector<int> order;
        for (int n = 1; n <= 51; ++n)
            if (n != last) order.push_back(n);
        std::shuffle(order.begin(), order.end(), rng);
        order.push_back(last);
        int16_t e = empty_index("s.ntx", 10, table);
        for (size_t i = 0; i < order.size(); ++i) {
            ASSERT_EQ(i4add(e, k10(order[i]).data(), 100 + order[i]), 0);
            if (i < 50) {
                EXPECT_EQ(ix(e).header.root, 1024);
            }
        }
        EXPECT_EQ(ix(e).header.root, 3072);
        EXPECT_EQ(checked_keys(e, true), 51);
        ASSERT_EQ(i4flush(e), 0);
        ASSERT_EQ(i4close(e), 0);

        std::vector<unsigned char> bytes = read_file(path("s.ntx"));
        EXPECT_EQ(bytes.size(), 4096u);
        EXPECT_EQ(file32(bytes, 4), 3072);
        EXPECT_EQ(file_page("s.ntx", 3072, 10), (Entries{{k10(26), 126}}));
        EXPECT_EQ(file_child(bytes, 3072, 0, 18), 2048);
        EXPECT_EQ(file_child(bytes, 3072, 1, 18), 1024);
        // The rightmost child entry of the new root carries its child only.
        const uint8_t* right = ntx_page_entry(bytes.data() + 3072, 1, 18);
        EXPECT_EQ(ntx_entry_recno(right), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(right + 8), 10), std::string(10, '\0'));
        Entries lower, upper;
        for (int n = 1; n <= 25; ++n)
            lower.push_back({k10(n), 100 + n});
        for (int n = 27; n <= 51; ++n)
            upper.push_back({k10(n), 100 + n});
        EXPECT_EQ(file_page("s.ntx", 2048, 10), lower);
        EXPECT_EQ(file_page("s.ntx", 1024, 10), upper);
    }
}

TEST_F(InsertTest, SplitTakesFreePagesBeforeTheFileGrows) {
    NtxShape shape = ntx_shape("KEY", 10);
    std::vector<NtxEntry> full;
    for (int n = 1; n <= 50; ++n)
        full.push_back({0, n, k10(n)});
    // The pages at 2048, 3072, ... as freed here (the link in their first four bytes) or as
    // other programs free them (count 0, the link in the child of entry 0's slot).
    struct Freed {
        int32_t link;
        bool other_form = false;
    };
    struct Case {
        int32_t free_list;
        std::vector<Freed> pages;
        int32_t lower_page, root_page, free_after;
        size_t file_size;
    };
    int16_t table = bare_table();
    for (Case c : {Case{2048, {{3072}, {0}}, 2048, 3072, 0, 4096},  // both pages from the list
                   Case{3072, {{0}, {2048}}, 3072, 2048, 0, 4096},  // the list in another order
                   Case{2048, {{0}}, 2048, 3072, 0, 4096},          // one page; the root appended
                   Case{2048, {{0}, {5120}, {0}, {0}}, 2048, 6144, 0, 7168},
                   Case{0, {}, 2048, 3072, 0, 4096},
                   // Pages freed by other programs, alone and mixed with ours.
                   Case{2048, {{3072, true}, {0, true}}, 2048, 3072, 0, 4096},
                   Case{3072, {{0, true}, {2048}}, 3072, 2048, 0, 4096},
                   Case{2048, {{0, true}, {5120, true}, {0}, {0}}, 2048, 6144, 0, 7168}}) {
        SCOPED_TRACE(c.free_list);
        shape.free_list = c.free_list;
        std::vector<Page> pages{ntx_key_page(shape, full)};
        for (const Freed& f : c.pages) {
            if (f.other_form) {
                pages.push_back(ntx_other_free_page(shape, f.link));
                continue;
            }
            Page freed = ntx_key_page(shape, {{0, 99, "OLD"}});
            freed[0] = uint8_t(f.link), freed[1] = uint8_t(f.link >> 8);
            freed[2] = uint8_t(f.link >> 16), freed[3] = uint8_t(f.link >> 24);
            pages.push_back(freed);
        }
        write_ntx(path("f.ntx"), shape, pages);
        int16_t f = bare_index("f.ntx", table);
        ASSERT_EQ(i4add(f, k10(51).data(), 51), 0);
        EXPECT_EQ(ix(f).header.root, c.root_page);
        EXPECT_EQ(ix(f).header.free_list, c.free_after);
        ASSERT_EQ(i4flush(f), 0);
        std::vector<unsigned char> bytes = read_file(path("f.ntx"));
        EXPECT_EQ(bytes.size(), c.file_size);
        EXPECT_EQ(file_child(bytes, c.root_page, 0, 18), c.lower_page);
        EXPECT_EQ(file_child(bytes, c.root_page, 1, 18), 1024);
        EXPECT_EQ(file_page("f.ntx", c.lower_page, 10).size(), 25u);
        ASSERT_EQ(i4close(f), 0);
    }
}

TEST_F(InsertTest, EqualKeysGoAfterAllOthers) {
    int16_t e = empty_index("q.ntx", 1, bare_table());
    // Enough keys for several levels (max_items 110 for key length 1 is large, so use many).
    std::vector<std::pair<std::string, int32_t>> model;
    std::mt19937 rng(5);
    for (int32_t r = 1; r <= 600; ++r) {
        std::string key(1, "ABC"[rng() % 3]);
        ASSERT_EQ(i4add(e, key.data(), r), 0);
        auto at = std::upper_bound(model.begin(), model.end(), key,
                                   [](const std::string& k, const auto& m) { return k < m.first; });
        model.insert(at, {key, r});
    }
    EXPECT_NE(ix(e).header.root, 1024);  // the tree has grown
    EXPECT_EQ(checked_keys(e), 600);
    EXPECT_EQ(forward_keys(e), model);
}

TEST_F(InsertTest, RefusalsChangeNothing) {
    int16_t t = bare_table();
    NtxShape shape = ntx_shape("KEY", 1);
    shape.unique = 1;
    write_ntx(path("u.ntx"), shape, {ntx_key_page(shape, {{0, 1, "A"}, {0, 2, "B"}})});
    int16_t u = bare_index("u.ntx", t);
    EXPECT_EQ(i4add(u, "B", 7), 1);  // another record's key in a unique index
    EXPECT_EQ(ix(u).header.version, ix(u).seen_version);
    EXPECT_EQ(i4add(u, "B", 2), 2);  // exactly this pair
    EXPECT_EQ(i4add(u, "A", 1), 2);
    EXPECT_EQ(ix(u).header.version, ix(u).seen_version);
    EXPECT_EQ(blk(ix(u).path).dirty, 0);
    EXPECT_EQ(i4add(u, "C", 3), 0);
    EXPECT_EQ(i4add(u, "C", 3), 2);
    EXPECT_EQ(i4add(u, "C", 4), 1);
    EXPECT_EQ(checked_keys(u), 3);

    // A filter's verdict comes back at once: no lock, no change.
    ASSERT_EQ(i4flush(u), 0);
    ix(u).filter = [] { return int16_t(5); };
    int locks = os::calls(os::Op::lock);
    EXPECT_EQ(i4add(u, "D", 9), 5);
    EXPECT_EQ(os::calls(os::Op::lock), locks);
    EXPECT_EQ(ix(u).locked, 0);
    ix(u).filter = [] { return int16_t(0); };
    EXPECT_EQ(i4add(u, "D", 9), 0);
}

// An index is unique by its unique word or by signature 262 alone, and stays so through every
// lock, each of which reads the header from the file again (also after another program's
// change); the header keeps the signature and the word as they were stored.
TEST_F(InsertTest, UniqueBySignatureOrWordThroughEveryLock) {
    struct Case {
        int16_t signature;
        int16_t unique;
    };
    for (const Case c : {Case{6, 1}, Case{262, 0}, Case{262, 1}}) {
        SCOPED_TRACE(c.signature * 10 + c.unique);
        engine_reset();
        ASSERT_EQ(d4init(), 0);
        int16_t t = bare_table();
        NtxShape shape = ntx_shape("KEY", 1);
        shape.signature = c.signature;
        shape.unique = c.unique;
        write_ntx(path("u.ntx"), shape, {ntx_key_page(shape, {{0, 1, "A"}, {0, 2, "B"}})});
        int16_t u = bare_index("u.ntx", t);
        EXPECT_EQ(i4add(u, "B", 7), 1);
        EXPECT_EQ(i4add(u, "C", 3), 0);
        ASSERT_EQ(i4flush(u), 0);
        EXPECT_EQ(i4add(u, "C", 4), 1);  // under a fresh lock
        ASSERT_EQ(i4flush(u), 0);
        write_file16("u.ntx", 2, int16_t(file16("u.ntx", 2) + 5));  // another program's change
        EXPECT_EQ(i4add(u, "A", 9), 1);
        EXPECT_EQ(i4add(u, "D", 5), 0);
        EXPECT_EQ(checked_keys(u), 4);
        ASSERT_EQ(i4flush(u), 0);
        EXPECT_EQ(file16("u.ntx", 0), c.signature);
        EXPECT_EQ(file16("u.ntx", 278), c.unique);
    }
}

TEST_F(InsertTest, TwoInsertionsUnderOneLockRaiseTheVersionOnce) {
    int16_t e = empty_index("v.ntx", 10, bare_table());
    int16_t version = ix(e).header.version;
    ASSERT_EQ(i4add(e, k10(1).data(), 1), 0);
    ASSERT_EQ(i4add(e, k10(2).data(), 2), 0);
    ASSERT_EQ(i4flush(e), 0);
    EXPECT_EQ(file16("v.ntx", 2), version + 1);
}

// Keys are bytes: a NUL byte at the front, inside or at the end sorts as the byte 0 and never
// cuts the key short, so keys that share a prefix keep their order and stay apart.
TEST_F(InsertTest, KeysWithNulBytesLandInByteOrder) {
    using namespace std::string_literals;
    const std::vector<std::string> keys = {
        "AB\0\0"s, "AB\0C"s,   "\0ABC"s,      "\0\0\0\0"s, "ABC\0"s,      "AB  "s,
        "ABCD"s,   "A\0\0\0"s, "\xFF\0\0\0"s, "AB\0\x01"s, "\0\0\0\x01"s, "\xFF\xFF\xFF\xFF"s};
    for (bool unique : {false, true}) {
        SCOPED_TRACE(unique);
        int16_t n = empty_index(unique ? "nu.ntx" : "n.ntx", 4, bare_table(), unique);
        std::vector<int> order(keys.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = int(i);
        std::shuffle(order.begin(), order.end(), std::mt19937(3));
        for (int i : order)
            ASSERT_EQ(i4add(n, keys[size_t(i)].data(), i + 1), 0) << i;
        Entries expected;
        for (size_t i = 0; i < keys.size(); ++i)
            expected.push_back({keys[i], int32_t(i + 1)});
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(forward_keys(n), expected);
        // Only an exact duplicate is refused; every key is found whole.
        for (size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(i4add(n, keys[i].data(), 50), unique ? 1 : 0) << i;
            EXPECT_EQ(i4seek_record_bytes(n, keys[i].data(), 4, int32_t(i + 1)), 0) << i;
            EXPECT_EQ(current(n), (std::pair<std::string, int32_t>{keys[i], int32_t(i + 1)}));
        }
        EXPECT_EQ(checked_keys(n), int32_t(keys.size() * (unique ? 1 : 2)));
    }
}

// Other programs write geometries whose last slot ends exactly at byte 1024.
TEST_F(InsertTest, LastSlotEndingAtTheEndOfThePageTakesInsertions) {
    struct Case {
        int16_t key_length, half_page;
    };
    for (Case c : {Case{4, 36}, Case{136, 3}}) {
        SCOPED_TRACE(c.key_length);
        NtxShape shape = ntx_shape("KEY", c.key_length);
        shape.half_page = c.half_page;
        shape.max_items = int16_t(2 * c.half_page);
        ASSERT_EQ(2 * shape.max_items + 4 + (shape.max_items + 1) * shape.item_size, 1024);
        int16_t e = shaped_index(c.key_length == 4 ? "x4.ntx" : "x136.ntx", shape, bare_table());
        std::mt19937 rng(9);
        Entries model;
        for (int32_t r = 1; r <= 3 * shape.max_items + 5; ++r) {
            std::string key(size_t(c.key_length), 'A');
            key[0] = char('A' + rng() % 26);
            key[1] = char('A' + rng() % 26);
            ASSERT_EQ(i4add(e, key.data(), r), 0) << r;
            model.push_back({key, r});
        }
        std::stable_sort(model.begin(), model.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        EXPECT_NE(ix(e).header.root, 1024);
        EXPECT_EQ(checked_keys(e), int32_t(model.size()));
        EXPECT_EQ(forward_keys(e), model);
    }
}

using InsertDeathTest = InsertTest;

TEST_F(InsertDeathTest, InconsistentPagesStopTheProgram) {
    NtxShape shape = ntx_shape("KEY", 330);  // max_items 2
    write_ntx(path("d.ntx"), shape, {ntx_key_page(shape, {{0, 1, "A"}, {0, 2, "B"}})});
    int16_t d = bare_index("d.ntx", bare_table());
    ASSERT_EQ(i4top(d), 0);
    std::vector<uint8_t> entry(338, 0);
    // A full page has no free slot.
    EXPECT_EXIT(b4insert(d, entry.data(), 0), ::testing::ExitedWithCode(1),
                "Overwritten Memory\n          b4insert\n");
    set_cur(d, -1);
    EXPECT_EXIT(b4remove(d), ::testing::ExitedWithCode(1),
                "Overwritten Memory\n          b4remove\n");
}

}  // namespace

namespace {

// The page primitives rearrange only the offset table: an insertion takes the first slot not in
// use, a removal parks its slot at the end of the table.
TEST_F(InsertTest, PagePrimitivesMoveOffsetsNotEntries) {
    NtxShape shape = ntx_shape("KEY", 10);  // 50 items, slots from 104 in steps of 18
    write_ntx(path("p.ntx"), shape, two_level_tree(shape, 2, 3));  // root at 3072: one key
    int16_t p = bare_index("p.ntx", bare_table());
    ASSERT_EQ(i4top(p), 0);  // on the first leaf, keys K0001-K0003
    auto offsets = [&](int n) {
        std::vector<int16_t> out;
        for (int i = 0; i < n; ++i)
            out.push_back(ntx_page_offset(blk(ix(p).path).page, i));
        return out;
    };
    std::vector<uint8_t> entry(18, 0);
    std::memcpy(&entry[8], "K0000     ", 10);
    b4insert(p, entry.data(), 0);
    EXPECT_EQ(offsets(5), (std::vector<int16_t>{176, 104, 122, 140, 158}));
    EXPECT_EQ(ntx_page_count(blk(ix(p).path).page), 4);
    EXPECT_EQ(std::memcmp(blk(ix(p).path).page + 176 + 8, "K0000", 5), 0);
    set_cur(p, 1);
    EXPECT_EQ(b4remove(p), 3);  // a leaf: the new count
    EXPECT_EQ(offsets(4), (std::vector<int16_t>{176, 122, 140, 158}));
    EXPECT_EQ(ntx_page_offset(blk(ix(p).path).page, 50), 104);
    EXPECT_EQ(current(p).first, ntx_key("K0002", 10));
    // In a branch page the result counts the children left.
    while (b4up(p) >= 0) {
    }
    set_cur(p, 0);
    EXPECT_EQ(b4remove(p), 1);
    b4free_all(p);
    EXPECT_EQ(b4remove(p), -1);  // no path
}

}  // namespace
