// Positioning and stepping: searches within a page, seeks, the ends, and skips across levels.
#include "index_fixture.h"

namespace {

class PositionTest : public IndexFixture {
  protected:
    // One leaf root holding the keys, record numbers 1, 2, ...
    int16_t leaf_index(const std::vector<std::string>& keys, int16_t key_length) {
        NtxShape shape = ntx_shape("KEY", key_length);
        std::vector<NtxEntry> entries;
        for (size_t i = 0; i < keys.size(); ++i)
            entries.push_back({0, int32_t(i + 1), keys[i]});
        write_ntx(path("p.ntx"), shape, {ntx_key_page(shape, entries)});
        return bare_index("p.ntx", bare_table());
    }
    // Two leaves of three keys under a root of one: K0001-K0003, K0004 (root), K0005-K0007.
    int16_t two_level() {
        NtxShape shape = ntx_shape("KEY", 10);
        write_ntx(path("t.ntx"), shape, two_level_tree(shape, 2, 3));
        return bare_index("t.ntx", bare_table());
    }
    static std::string key_text(int16_t index) {
        std::string k = current(index).first;
        return k.substr(0, k.find_last_not_of(' ') + 1);
    }
    static int16_t head_cur(int16_t index) { return blk(ix(index).path).cur; }
};

TEST_F(PositionTest, SearchWithinAPage) {
    int16_t p = leaf_index({"AA", "BB", "BB", "BB", "CC"}, 2);
    struct Case {
        const char* text;
        int16_t result, cur;
    };
    for (Case c :
         {Case{"BB", 0, 1}, Case{"B", 1, 1}, Case{"BC", 2, 4}, Case{"D", 3, 5}, Case{"AA", 0, 0},
          Case{"", 1, 0}, Case{"A", 1, 0}, Case{"CC", 0, 4}, Case{"BBX", 0, 1}}) {
        EXPECT_EQ(b4search(p, c.text), c.result) << c.text;
        EXPECT_EQ(head_cur(p), c.cur) << c.text;
    }
    // The same through i4seek, which also climbs and descends.
    EXPECT_EQ(i4seek(p, "B"), 1);
    EXPECT_EQ(current(p).second, 2);
    EXPECT_EQ(i4seek(p, "D"), 3);
    EXPECT_EQ(head_cur(p), 5);
}

TEST_F(PositionTest, SeekAcrossLevels) {
    int16_t t = two_level();
    struct Case {
        const char* text;
        int16_t result;
        const char* lands_on;  // empty: after the end
    };
    for (Case c : {Case{"K0004     ", 0, "K0004"}, Case{"K0004", 1, "K0004"},
                   Case{"K0003     ", 0, "K0003"}, Case{"K00035", 2, "K0004"},
                   Case{"K0006     ", 0, "K0006"}, Case{"K", 1, "K0001"}, Case{"", 1, "K0001"},
                   Case{"K0007     xyz", 0, "K0007"}, Case{"K0008", 3, ""}, Case{"Z", 3, ""}}) {
        EXPECT_EQ(i4seek(t, c.text), c.result) << c.text;
        EXPECT_EQ(key_text(t), c.lands_on) << c.text;
    }
    // After the end only the root is on the path, its cur after its last child.
    EXPECT_EQ(path_pages(t), std::vector<int32_t>{ix(t).header.root});
    EXPECT_EQ(head_cur(t), 1);
}

TEST_F(PositionTest, EmptyIndexHasNoKeyAnywhere) {
    int16_t e = empty_index("e.ntx", 10, bare_table());
    EXPECT_EQ(i4seek(e, "A"), 3);
    EXPECT_EQ(i4top(e), 3);
    EXPECT_EQ(i4bottom(e), 3);
    // i4bottom leaves cur at -1: a skip from there moves nothing in either direction.
    for (int32_t n : {1, -1, 5, -5, 0})
        EXPECT_EQ(i4skip(e, n), 0) << n;
    EXPECT_EQ(i4seek_record(e, "A", 1), 3);
}

TEST_F(PositionTest, SkipAcrossTheRootKeyAndBack) {
    int16_t t = two_level();
    ASSERT_EQ(i4seek(t, "K0003"), 1);
    const char* forward[] = {"K0004", "K0005", "K0006", "K0007"};
    for (const char* k : forward) {
        EXPECT_EQ(i4skip(t, 1), 1);
        EXPECT_EQ(key_text(t), k);
    }
    EXPECT_EQ(b4leaf(t), 1);
    const char* backward[] = {"K0006", "K0005", "K0004", "K0003", "K0002", "K0001"};
    for (const char* k : backward) {
        EXPECT_EQ(i4skip(t, -1), -1);
        EXPECT_EQ(key_text(t), k);
    }
    // On the root key the path head is the branch page.
    ASSERT_EQ(i4seek(t, "K0004"), 1);
    EXPECT_EQ(b4leaf(t), 0);
    EXPECT_EQ(i4skip(t, 2), 2);
    EXPECT_EQ(key_text(t), "K0006");
    EXPECT_EQ(i4skip(t, -3), -3);
    EXPECT_EQ(key_text(t), "K0003");
}

TEST_F(PositionTest, SkipStopsAtTheEnds) {
    int16_t t = two_level();
    ASSERT_EQ(i4seek(t, "K0006"), 1);
    EXPECT_EQ(i4skip(t, 5), 1);
    // Forward past the end: only the root on the path, cur one past its rightmost child.
    EXPECT_EQ(path_pages(t), std::vector<int32_t>{ix(t).header.root});
    EXPECT_EQ(head_cur(t), 2);
    // The next skip starts again from the last key.
    EXPECT_EQ(i4skip(t, -1), -1);
    EXPECT_EQ(key_text(t), "K0006");

    ASSERT_EQ(i4seek(t, "K0002"), 1);
    EXPECT_EQ(i4skip(t, -5), -1);
    EXPECT_EQ(path_pages(t), std::vector<int32_t>{ix(t).header.root});
    EXPECT_EQ(head_cur(t), 0);

    // A one-page index ends with cur at count going forward.
    int16_t p = leaf_index({"A", "B", "C"}, 1);
    ASSERT_EQ(i4seek(p, "B"), 0);
    EXPECT_EQ(i4skip(p, 9), 1);
    EXPECT_EQ(head_cur(p), 3);
    EXPECT_EQ(i4skip(p, -9), -2);
    EXPECT_EQ(head_cur(p), 0);
    EXPECT_EQ(key_text(p), "A");
}

TEST_F(PositionTest, SkipZeroWithoutPositionGoesToTheFirstKey) {
    int16_t t = two_level();
    EXPECT_EQ(i4skip(t, 0), 0);
    EXPECT_EQ(key_text(t), "K0001");
    EXPECT_EQ(path_pages(t), (std::vector<int32_t>{ix(t).header.root, 1024}));
}

TEST_F(PositionTest, TopAndBottom) {
    int16_t t = two_level();
    EXPECT_EQ(i4bottom(t), 0);
    EXPECT_EQ(key_text(t), "K0007");
    EXPECT_EQ(i4top(t), 0);
    EXPECT_EQ(key_text(t), "K0001");
    EXPECT_EQ(i4bottom(t), 0);
    EXPECT_EQ(key_text(t), "K0007");
    EXPECT_EQ(ix(t).locked, -1);  // the lock stays held
}

TEST_F(PositionTest, SeekRecordWalksTheRunOfEqualKeys) {
    // The run of "B" held by records 7, 9, 12, across the root key of two leaves.
    NtxShape shape = ntx_shape("KEY", 1);
    Page left = ntx_key_page(shape, {{0, 1, "A"}, {0, 7, "B"}});
    Page right = ntx_key_page(shape, {{0, 12, "B"}, {0, 3, "C"}});
    Page root = ntx_key_page(shape, {{1024, 9, "B"}}, 2048);
    shape.root = 3072;
    write_ntx(path("r.ntx"), shape, {left, right, root});
    int16_t r = bare_index("r.ntx", bare_table());
    struct Case {
        int32_t recno;
        int16_t result;
        std::pair<std::string, int32_t> lands_on;
    };
    for (Case c : {Case{7, 0, {"B", 7}}, Case{9, 0, {"B", 9}}, Case{12, 0, {"B", 12}},
                   Case{10, 1, {"C", 3}}}) {
        EXPECT_EQ(i4seek_record(r, "B", c.recno), c.result) << c.recno;
        EXPECT_EQ(current(r), c.lands_on) << c.recno;
    }
    EXPECT_EQ(i4seek_record(r, "BX", 9), 0);  // a text is compared over the key length only
    EXPECT_EQ(i4seek_record(r, "0", 1), 2);
    EXPECT_EQ(current(r), (std::pair<std::string, int32_t>{"A", 1}));
    EXPECT_EQ(i4seek_record(r, "D", 1), 3);

    // When the run ends the index, 4.
    Page last = ntx_key_page(shape, {{0, 1, "A"}, {0, 7, "B"}, {0, 9, "B"}, {0, 12, "B"}});
    shape.root = 1024;
    write_ntx(path("l.ntx"), shape, {last});
    int16_t l = bare_index("l.ntx", 0);
    EXPECT_EQ(i4seek_record(l, "B", 10), 4);
    EXPECT_EQ(i4seek_record(l, "B", 12), 0);
}

TEST_F(PositionTest, FailuresGiveTheirResults) {
    int16_t t = two_level();
    // The lock held by another program while not waiting.
    core_state.lock_wait = 0;
    os::inject(os::Op::lock, 0, os::Fault::errno13);
    EXPECT_EQ(i4seek(t, "K"), -2);
    EXPECT_EQ(i4top(t), -2);
    EXPECT_EQ(i4bottom(t), -2);
    EXPECT_EQ(i4skip(t, 3), -3);
    EXPECT_EQ(i4skip(t, -3), 3);
    EXPECT_EQ(i4seek_record(t, "K0001", 1), -1);
    EXPECT_EQ(i4add(t, "K0009     ", 9), -1);
    os::clear_faults();

    // A page that cannot be read.
    ASSERT_EQ(i4seek(t, "K0003"), 1);
    os::inject(os::Op::read, 1, os::Fault::short_count);
    std::string out = reported([&] { EXPECT_EQ(i4skip(t, 4), -4); });
    EXPECT_EQ(error_state.last_error, 140);
    EXPECT_NE(out.find("T.NTX"), std::string::npos);
}

TEST_F(PositionTest, KeyCompareIsOverTheWholeKey) {
    int16_t p = leaf_index({"AB"}, 4);
    const char a[] = {'A', '\0', 'C', 'D'}, b[] = {'A', '\0', 'C', 'E'};
    EXPECT_LT(i4keycmp(p, a, b), 0);
    EXPECT_GT(i4keycmp(p, b, a), 0);
    EXPECT_EQ(i4keycmp(p, a, a), 0);
    const char hi[] = {'\xFF', 0, 0, 0}, lo[] = {'\x7F', 0, 0, 0};
    EXPECT_GT(i4keycmp(p, hi, lo), 0);  // unsigned bytes
}

}  // namespace
