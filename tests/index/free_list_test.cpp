// Free pages in both forms: the one rule that reads the link of either, also on pages where the
// two forms look alike; a real index of another program whose free page the checker follows and
// a split takes; and a page freed here that reads back as its link where both readings apply.
#include <filesystem>
#include <functional>

#include "index_fixture.h"

namespace {

// Key length 10: 50 items a page of 18 bytes each, the slots from byte 104.
constexpr int16_t kMax = 50;
constexpr int16_t kItem = 18;
constexpr int32_t kBase = 104;

int32_t slot_at(int slot) {
    return kBase + slot * kItem;
}
void put32(Page& p, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i)
        p[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
}
// A page laid out afresh whose offset table is turned round, so that entry 0 names slot first,
// with every slot's child field set to junk that no reading may take.
Page turned_page(int first) {
    Page p(kNtxPageSize);
    ntx_page_init(p.data(), kMax, kItem);
    for (int i = 0; i <= kMax; ++i) {
        ntx_page_set_offset(p.data(), i, int16_t(slot_at((i + first) % (kMax + 1))));
        put32(p, size_t(slot_at(i)), 0x7777);
    }
    return p;
}

TEST(FreeLinkTest, OneRuleReadsTheLinkOfEitherForm) {
    struct Case {
        const char* what;
        std::function<Page()> page;
        int32_t link;
    };
    const Case cases[] = {
        // Ours: the link over the count and entry 0.
        {"ours, a link that leaves a count",
         [] {
             Page p = turned_page(0);
             put32(p, 0, 5120);
             return p;
         },
         5120},
        {"ours, the end of the list",
         [] {
             Page p = turned_page(0);
             put32(p, 0, 0);
             return p;
         },
         0},
        {"ours, count 0 and an entry 0 that names no slot",
         [] {
             Page p = turned_page(0);
             put32(p, 0, 65536);
             return p;
         },
         65536},
        {"ours, count 0 and an entry 0 that names a slot another entry names too",
         [] {
             Page p = turned_page(0);
             put32(p, 0, slot_at(5) << 16);
             return p;
         },
         slot_at(5) << 16},
        // Theirs: count 0, the table whole, the link in entry 0's child field.
        {"theirs",
         [] {
             Page p = turned_page(3);
             put32(p, 0, 0);
             ntx_page_set_offset(p.data(), 0, int16_t(slot_at(3)));
             put32(p, size_t(slot_at(3)), 10240);
             return p;
         },
         10240},
        {"theirs, the end of the list",
         [] {
             Page p = turned_page(7);
             put32(p, 0, slot_at(7) << 16);  // what bytes 0-3 read as
             put32(p, size_t(slot_at(7)), 0);
             return p;
         },
         0},
        // Ours, written where the page would look like theirs: the link that completes the
        // table goes into entry 0's child field too.
        {"ours, a link whose upper half completes the table",
         [] {
             Page p = turned_page(7);
             ntx_page_set_count(p.data(), 0);
             ntx_set_free_link(p.data(), slot_at(7) << 16, kMax, kItem);
             return p;
         },
         slot_at(7) << 16},
    };
    for (const Case& c : cases) {
        Page p = c.page();
        EXPECT_EQ(ntx_free_link(p.data(), kMax, kItem), c.link) << c.what;
    }
}

// Where the page cannot look like theirs, freeing writes the link into the first four bytes and
// nothing else, as it always has.
TEST(FreeLinkTest, OursChangesOnlyTheFirstFourBytesWhereTheFormsDiffer) {
    for (int32_t link : {0, 2048, 65536, slot_at(5) << 16}) {
        Page before = turned_page(7);
        ntx_page_set_count(before.data(), 0);
        Page after = before;
        ntx_set_free_link(after.data(), link, kMax, kItem);
        EXPECT_EQ(int32_t(le_get32(after.data())), link);
        EXPECT_TRUE(std::equal(after.begin() + 4, after.end(), before.begin() + 4)) << link;
        EXPECT_EQ(ntx_free_link(after.data(), kMax, kItem), link);
    }
}

class FreeListTest : public IndexFixture {};

// The runtime's index keeps one free page (at 10240) in its form: the checker follows it, and the
// first split takes it before the file grows.
TEST_F(FreeListTest, RuntimeIndexFreePageIsFollowedAndTaken) {
    copy_fixture("runtime/PEOPLE.DBF", path("PEOPLE.DBF"));
    copy_fixture("runtime/NAME.NTX", path("NAME.NTX"));
    ASSERT_EQ(d4open("PEOPLE"), 0);
    const int16_t n = i4open("NAME");
    ASSERT_EQ(n, 0);
    ASSERT_EQ(i4lock(n, 1), 0);
    ASSERT_EQ(ix(n).header.free_list, 10240);
    ASSERT_EQ(checked_keys(n), 400);
    const auto length = std::filesystem::file_size(path("NAME.NTX"));
    int32_t added = 0;
    while (ix(n).header.free_list != 0) {
        ASSERT_LT(added, 30);  // a leaf of at most 24 keys splits before then
        const std::string key = ntx_key("AAAA" + std::to_string(100 + added), 30);
        ASSERT_EQ(i4add(n, key.data(), 401 + added), 0);
        ++added;
    }
    ASSERT_EQ(i4flush(n), 0);
    EXPECT_EQ(std::filesystem::file_size(path("NAME.NTX")), length);
    std::vector<unsigned char> file = read_file(path("NAME.NTX"));
    EXPECT_GT(ntx_page_count(file.data() + 10240), 0);  // a page of the tree now
    // Later splits take pages at the end of the file; the tree stays sound throughout.
    for (int32_t i = 0; i < 60; ++i) {
        const std::string key = ntx_key("AAAB" + std::to_string(100 + i), 30);
        ASSERT_EQ(i4add(n, key.data(), 500 + i), 0);
    }
    EXPECT_EQ(checked_keys(n), 400 + added + 60);
    ASSERT_EQ(i4flush(n), 0);
    EXPECT_GT(std::filesystem::file_size(path("NAME.NTX")), length);
}

// The leaf at 1024 loses both its keys and is freed onto a list whose head lies at 140 × 65536:
// entry 0 of the emptied leaf names slot 140, so the link in its first four bytes would read as
// the other form. It reads back as its link all the same, and the splits that follow take 1024,
// then the page the link names, before the (sparse) file grows.
TEST_F(FreeListTest, PageFreedWhereTheFormsLookAlikeReadsBackAsItsLink) {
    NtxShape shape = ntx_shape("KEY", 10);
    const int32_t head = slot_at(2) << 16;
    shape.free_list = head;
    std::vector<Page> pages = two_level_tree(shape, 3, 2);
    write_ntx(path("f.ntx"), shape, pages);
    std::filesystem::resize_file(path("f.ntx"), size_t(head) + kNtxPageSize);
    const int16_t f = bare_index("f.ntx", bare_table());
    ASSERT_EQ(i4remove(f, ntx_key("K0001", 10).data(), 1), 0);
    ASSERT_EQ(i4remove(f, ntx_key("K0002", 10).data(), 2), 0);
    ASSERT_EQ(ix(f).header.free_list, 1024);
    std::vector<unsigned char> file = read_file(path("f.ntx"));
    EXPECT_EQ(int32_t(le_get32(file.data() + 1024)), head);  // still our form
    EXPECT_EQ(ntx_free_link(file.data() + 1024, kMax, kItem), head);
    EXPECT_EQ(checked_keys(f), 6);

    std::vector<int32_t> heads = {1024};
    for (int32_t r = 10; ix(f).header.free_list != 0; ++r) {
        ASSERT_LT(r, 200);
        char text[16];
        std::snprintf(text, sizeof text, "K%04d", r);
        ASSERT_EQ(i4add(f, ntx_key(text, 10).data(), r), 0);
        if (ix(f).header.free_list != heads.back()) heads.push_back(ix(f).header.free_list);
    }
    EXPECT_EQ(heads, (std::vector<int32_t>{1024, head, 0}));
    ASSERT_EQ(i4flush(f), 0);
    EXPECT_EQ(std::filesystem::file_size(path("f.ntx")), size_t(head) + kNtxPageSize);
    EXPECT_GE(checked_keys(f), 6);
}

}  // namespace
