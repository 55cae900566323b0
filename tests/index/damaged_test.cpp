// Damaged trees met by the operations: links into cycles, to the header or beyond the file,
// impossible counts and slots, broken free lists and headers are each refused with error 320
// and the file name, without a crash, a loop or growing memory.
#include <functional>

#include "index_fixture.h"

namespace {

void put16(Page& p, size_t at, int32_t v) {
    p[at] = uint8_t(v), p[at + 1] = uint8_t(v >> 8);
}
void put32(Page& p, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i)
        p[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
}
size_t slot(int i) {  // key length 10: 50 items of 18 bytes
    return size_t(2 * 50 + 4 + i * 18);
}

struct Damage {
    const char* what;
    std::function<void(NtxShape&, std::vector<Page>&)> apply;
};

class DamagedTest : public IndexFixture {
  protected:
    // Every operation either fails with -1 (or -n) after error 320 naming the file, or (for the
    // pages it never reaches) succeeds; at least one of them meets the damage.
    void expect_refused(const Damage& d, const std::vector<Page>& base, NtxShape shape) {
        SCOPED_TRACE(d.what);
        std::vector<Page> pages = base;
        d.apply(shape, pages);
        write_ntx(path("d.ntx"), shape, pages);
        int16_t t = bare_table();
        const std::vector<std::function<int32_t(int16_t)>> ops = {
            [](int16_t i) { return i4seek(i, "K0001"); },
            [](int16_t i) { return i4seek(i, "K9"); },
            [](int16_t i) { return i4top(i); },
            [](int16_t i) { return i4bottom(i); },
            [](int16_t i) { return i4skip(i, 100) == -100 ? -1 : 0; },
            [](int16_t i) { return i4skip(i, -100) == 100 ? -1 : 0; },
            [](int16_t i) { return int32_t(i4add(i, "K0000     ", 99)); },
            [](int16_t i) { return int32_t(i4add(i, "K9999     ", 99)); },
        };
        int refused = 0;
        for (const auto& op : ops) {
            int16_t i = bare_index("d.ntx", t);
            error_state.last_error = -1;
            int32_t rc = 0;
            std::string out = reported([&] { rc = op(i); });
            if (rc < 0) {
                ++refused;
                EXPECT_EQ(error_state.last_error, 320);
                EXPECT_NE(out.find("File is not an Index File"), std::string::npos);
                EXPECT_NE(out.find("D.NTX"), std::string::npos);
            } else {
                EXPECT_EQ(error_state.last_error, -1) << out;
            }
            EXPECT_LE(used_blocks(), kNtxMaxDepth);
            i4discard(i);
        }
        EXPECT_GT(refused, 0);
    }
};

TEST_F(DamagedTest, DamagedTreesAreRefused) {
    NtxShape shape = ntx_shape("KEY", 10);
    std::vector<Page> base = two_level_tree(shape, 3, 2);  // leaves 1024-3072, root 4096
    const Damage damages[] = {
        {"child is its own page", [](NtxShape&, auto& p) { put32(p[3], slot(0), 4096); }},
        {"child is the header", [](NtxShape&, auto& p) { put32(p[3], slot(2), 0); }},
        {"child inside the header", [](NtxShape&, auto& p) { put32(p[3], slot(0), 512); }},
        {"child beyond the file", [](NtxShape&, auto& p) { put32(p[3], slot(2), 1 << 20); }},
        {"child partly beyond the file", [](NtxShape&, auto& p) { put32(p[3], slot(0), 4600); }},
        {"negative child", [](NtxShape&, auto& p) { put32(p[3], slot(1), -1024); }},
        {"root is the header", [](NtxShape& s, auto&) { s.root = 0; }},
        {"count over max_items", [](NtxShape&, auto& p) { put16(p[3], 0, 51); }},
        {"negative count", [](NtxShape&, auto& p) { put16(p[0], 0, -3); }},
        {"leaf count over max_items", [](NtxShape&, auto& p) { put16(p[2], 0, 30000); }},
        {"slot outside the page", [](NtxShape&, auto& p) { put16(p[3], 2 + 2 * 50, 1020); }},
        {"slot inside the offset table", [](NtxShape&, auto& p) { put16(p[0], 2, 20); }},
        {"leaf entry with a child", [](NtxShape&, auto& p) { put32(p[0], slot(1), 2048); }},
    };
    for (const Damage& d : damages)
        expect_refused(d, base, shape);
}

TEST_F(DamagedTest, CyclesThroughAncestorsAndDeepPathsAreRefused) {
    NtxShape shape = ntx_shape("KEY", 10);
    // A child of the second level leads back to the root.
    std::vector<Page> deep = deep_tree(shape, 3);
    expect_refused({"child is an ancestor", [](NtxShape&, auto& p) { put32(p[2], slot(0), 1024); }},
                   deep, shape);
    // 32 branch levels above the leaves: the 33rd page is never brought onto the path.
    std::vector<Page> too_deep = deep_tree(shape, 32);
    expect_refused({"33 levels", [](NtxShape&, auto&) {}}, too_deep, shape);
    // 31 branch levels and a leaf can be walked.
    NtxShape ok_shape = ntx_shape("KEY", 10);
    write_ntx(path("ok.ntx"), ok_shape, deep_tree(ok_shape, 31));
    int16_t ok = bare_index("ok.ntx", bare_table());
    EXPECT_EQ(forward_keys(ok).size(), 63u);
    EXPECT_EQ(i4seek(ok, "D0000"), 1);
    EXPECT_EQ(path_pages(ok).size(), 32u);
}

TEST_F(DamagedTest, BrokenFreeListsAreRefusedWhenASplitNeedsAPage) {
    NtxShape shape = ntx_shape("KEY", 10);
    std::vector<NtxEntry> full;
    for (int n = 1; n <= 50; ++n)
        full.push_back({0, n, "K" + std::to_string(1000 + n)});
    std::vector<Page> base = {ntx_key_page(shape, full), ntx_key_page(shape, {})};  // free 2048
    struct Case {
        const char* what;
        int32_t free_list, link;
    };
    for (Case c : {Case{"points to itself", 2048, 2048}, Case{"below 1024", 1000, 0},
                   Case{"to the header", 4, 0}, Case{"negative", -2048, 0},
                   Case{"beyond the file", 8192, 0}}) {
        SCOPED_TRACE(c.what);
        std::vector<Page> pages = base;
        put32(pages[1], 0, c.link);
        shape.free_list = c.free_list;
        write_ntx(path("f.ntx"), shape, pages);
        int16_t f = bare_index("f.ntx", bare_table());
        std::string out = reported([&] { EXPECT_EQ(i4add(f, "K2000     ", 51), -1); });
        EXPECT_EQ(error_state.last_error, 320);
        EXPECT_NE(out.find("F.NTX"), std::string::npos);
        // Nothing changed: the full root is still the only page, unchanged in the cache.
        EXPECT_EQ(ix(f).header.root, 1024);
        EXPECT_EQ(ix(f).header.free_list, c.free_list);
        EXPECT_EQ(ntx_page_count(blk(ix(f).path).page), 50);
        i4discard(f);
    }
    // A free page whose link cannot be read fails with 140, also changing nothing.
    shape.free_list = 2048;
    put32(base[1], 0, 0);
    write_ntx(path("g.ntx"), shape, base);
    int16_t g = bare_index("g.ntx", bare_table());
    ASSERT_EQ(i4seek(g, "K"), 1);
    os::inject(os::Op::read, 1, os::Fault::fail);
    reported([&] { EXPECT_EQ(i4add(g, "K2000     ", 51), -1); });
    EXPECT_EQ(error_state.last_error, 140);
    EXPECT_EQ(ix(g).header.free_list, 2048);
    EXPECT_EQ(ix(g).append_pos, 0);
    os::clear_faults();
    EXPECT_EQ(i4add(g, "K2000     ", 51), 0);
    EXPECT_EQ(ix(g).header.free_list, 0);
    EXPECT_EQ(checked_keys(g), 51);
}

TEST_F(DamagedTest, ImpossibleGeometryIsRefusedAtTheLock) {
    NtxShape shape = ntx_shape("KEY", 10);
    write_ntx(path("h.ntx"), shape, two_level_tree(shape, 2, 2));
    int16_t h = bare_index("h.ntx", bare_table());
    // Another program rewrote the header with more items than a page holds.
    write_file16("h.ntx", 18, 54);
    write_file16("h.ntx", 20, 27);
    std::string out = reported([&] { EXPECT_EQ(i4seek(h, "K"), -1); });
    EXPECT_EQ(error_state.last_error, 320);
    EXPECT_NE(out.find("H.NTX"), std::string::npos);
    EXPECT_EQ(ix(h).locked, 0);
    EXPECT_EQ(i4skip(h, 2), -2);
}

// Another program rewrote the header under the same version with another key geometry: the
// cached pages were read under the old layout, so the lock drops them, and each page is read and
// checked again under the new one.
TEST_F(DamagedTest, AnotherGeometryUnderTheSameVersionIsReadAfresh) {
    NtxShape shape = ntx_shape("KEY", 10);
    std::vector<NtxEntry> full;
    for (int n = 1; n <= 50; ++n)
        full.push_back({0, n, "K" + std::to_string(1000 + n)});
    write_ntx(path("h.ntx"), shape, {ntx_key_page(shape, full)});
    int16_t h = bare_index("h.ntx", bare_table());
    ASSERT_EQ(i4seek(h, "K"), 1);  // the full root leaf is cached
    ASSERT_EQ(i4flush(h), 0);
    // Key length 20 (32 items a page): the cached page would hold more keys than a page can.
    const NtxShape wider = ntx_shape("KEY", 20);
    for (long at : {12L, 14L, 18L, 20L})
        write_file16("h.ntx", at,
                     at == 12   ? wider.item_size
                     : at == 14 ? wider.key_length
                     : at == 18 ? wider.max_items
                                : wider.half_page);
    const std::string key(20, 'Z');
    std::string out = reported([&] { EXPECT_EQ(i4add(h, key.data(), 51), -1); });
    EXPECT_EQ(error_state.last_error, 320);
    EXPECT_NE(out.find("H.NTX"), std::string::npos);
    i4discard(h);

    // A file that another program rebuilt with key length 8, its version as before: the tree is
    // the new one, read whole.
    write_ntx(path("r.ntx"), shape, two_level_tree(shape, 2, 2));
    int16_t r = bare_index("r.ntx", bare_table());
    ASSERT_EQ(forward_keys(r).size(), 5u);
    ASSERT_EQ(i4flush(r), 0);
    NtxShape narrow = ntx_shape("KEY", 8);
    write_ntx(path("r.ntx"), narrow, two_level_tree(narrow, 3, 3));
    EXPECT_EQ(i4seek(r, "K0010   "), 0);  // the whole key of 8 bytes
    EXPECT_EQ(forward_keys(r).size(), 11u);
    EXPECT_EQ(checked_keys(r), 11);
}

}  // namespace
