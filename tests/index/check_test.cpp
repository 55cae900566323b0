// The tree checker: a sound tree gives its key count; each kind of damage is named with the page
// and entry where it was found.
#include <functional>

#include "index_fixture.h"

namespace {

// Writes the low byte first, so a count of -1 is stored as FF FF. Two bytes are written, which
// makes 1022 the highest usable offset in a page.
void put16(Page& p, size_t at, int32_t v) {
    p[at] = uint8_t(v), p[at + 1] = uint8_t(v >> 8);
}
void put32(Page& p, size_t at, int32_t v) {
    // Low byte first as well: a link to 5120 (0x1400) becomes 00 14 00 00.
    for (int i = 0; i < 4; ++i)
        p[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
}
// Offset of entry i's slot, as a fresh page lays it out (key length 10: 50 items, 18 bytes).
size_t slot(int i) {
    // The count takes 2 bytes and the 51 offsets take 102, so the slots begin at 104. slot(2) is
    // 140, and slot(50), the last one, runs from 1004 up to 1022. That is why the damage cases
    // below can use 105 as an offset between slots and 1022 as one just past them.
    return size_t(2 * 50 + 4 + i * 18);
}

class CheckTest : public IndexFixture {
  protected:
    // Three leaves of two keys (at 1024, 2048, 3072) under a root of two keys at 4096, record
    // numbers equal to the key's number; a free page at 5120 when asked.
    struct Tree {
        NtxShape shape = ntx_shape("KEY", 10);
        std::vector<Page> pages;
        // The 1024-byte header comes before the first page, so position 4096 is pages[3]. The
        // position must belong to a page already in the vector; 0 would wrap to a huge index.
        Page& page(int32_t pos) { return pages[size_t(pos / 1024 - 1)]; }
    };
    static Tree tree() {
        Tree t;
        t.pages = two_level_tree(t.shape, 3, 2);
        return t;
    }
    // Takes the tree through a real file: it is written, opened with table number -1 and checked.
    // A result of 0 or more turns into text such as "keys 8", a negative one into the checker's
    // message, so one string comparison covers both outcomes. The index is discarded before the
    // return because the next call writes c.ntx again.
    std::string verdict(Tree& t, bool ascending = false) {
        write_ntx(path("c.ntx"), t.shape, t.pages);
        int16_t c = bare_index("c.ntx", -1);
        char message[200];
        int32_t keys = i4check(c, ascending, message, int32_t(sizeof message));
        i4discard(c);
        return keys >= 0 ? "keys " + std::to_string(keys) : message;
    }
};

TEST_F(CheckTest, SoundTreesGiveTheirKeyCount) {
    Tree t = tree();
    // Three leaves of two keys plus the two keys in the root give 8.
    EXPECT_EQ(verdict(t, true), "keys 8");
    Tree one;
    // A root without keys is a sound, empty tree, while an empty page below the root counts as
    // damage.
    one.pages = {ntx_key_page(one.shape, {})};
    EXPECT_EQ(verdict(one), "keys 0");
    // Equal keys in any record order, unless ascending records are asked for.
    Tree eq = tree();
    // In a slot the child pointer comes first, the record number at +4 and the key at +8. Entry 1
    // gets the key of entry 0 and record 0, which is lower than the 1 in front of it, so only the
    // ascending check objects.
    std::memcpy(&eq.page(1024)[slot(1) + 8], "K0001", 5);
    put32(eq.page(1024), slot(1) + 4, 0);
    EXPECT_EQ(verdict(eq), "keys 8");
    EXPECT_EQ(verdict(eq, true), "page 1024 entry 1: record 0 of an equal key follows record 1");
    // A free list of two pages apart from the tree.
    Tree fl = tree();
    // The tree fills 1024 to 4096, so the two added pages lie at 5120 and 6144. The list starts at
    // 6144, goes on to 5120 and ends there with link 0.
    fl.shape.free_list = 6144;
    fl.pages.push_back(ntx_key_page(fl.shape, {}));
    fl.pages.push_back(ntx_key_page(fl.shape, {}));
    put32(fl.pages[5], 0, 5120);
    put32(fl.pages[4], 0, 0);
    EXPECT_EQ(verdict(fl), "keys 8");
    // The same list as other programs free pages, and a list that mixes both forms.
    for (bool mixed : {false, true}) {
        Tree other = tree();
        other.shape.free_list = 6144;
        other.pages.push_back(ntx_other_free_page(other.shape, 0));
        other.pages.push_back(ntx_other_free_page(other.shape, 5120));
        // Replaces the second page of the list, so the walk starts on a page of the other form and
        // must still read the link of the next one at offset 0.
        if (mixed) {
            other.pages[4] = ntx_key_page(other.shape, {});
            put32(other.pages[4], 0, 0);
        }
        EXPECT_EQ(verdict(other), "keys 8") << mixed;
    }
}

// The walk hands over every key it checks, in index order: the entries a caller then compares
// are the ones found sound, read once.
TEST_F(CheckTest, VisitGetsEveryKeyInIndexOrder) {
    Tree t = tree();
    write_ntx(path("c.ntx"), t.shape, t.pages);
    int16_t c = bare_index("c.ntx", -1);
    std::vector<std::pair<std::string, int32_t>> seen;
    // The lambda captures nothing: the vector arrives through the context pointer, and
    // decltype(seen) only names its type. The first 5 of the 10 key bytes are enough to tell the
    // keys apart.
    auto visit = [](void* context, const uint8_t* key, int32_t record_number) {
        static_cast<decltype(seen)*>(context)->emplace_back(
            std::string(reinterpret_cast<const char*>(key), 5), record_number);
    };
    char message[200];
    EXPECT_EQ(i4check(c, true, message, int32_t(sizeof message), visit, &seen), 8) << message;
    i4discard(c);
    ASSERT_EQ(seen.size(), 8u);
    // Index order mixes the levels: K0001 and K0002 come from the first leaf, K0003 from the root,
    // then the second leaf, K0006 from the root again and the last leaf.
    for (int32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(seen[size_t(i)].first, "K000" + std::to_string(i + 1));
        EXPECT_EQ(seen[size_t(i)].second, i + 1);
    }
}

TEST_F(CheckTest, EachDamageIsNamedWhereItIsFound) {
    struct Case {
        const char* message;
        std::function<void(Tree&)> damage;
    };
    const Case cases[] = {
        {"header: root 1500 is not a multiple of 1024", [](Tree& t) { t.shape.root = 1500; }},
        {"header: root 0 lies before the first page", [](Tree& t) { t.shape.root = 0; }},
        {"header: root 9216 lies beyond the end of the file", [](Tree& t) { t.shape.root = 9216; }},
        {"header: the page geometry is impossible",
         [](Tree& t) { t.shape.half_page = 26, t.shape.max_items = 52; }},
        {"page 4096 entry 0: child 4096 is reached a second time",
         [](Tree& t) { put32(t.page(4096), slot(0), 4096); }},
        {"page 4096 entry 1: child 1024 is reached a second time",
         [](Tree& t) { put32(t.page(4096), slot(1), 1024); }},
        {"page 4096 entry 1: child 0 lies before the first page",
         [](Tree& t) { put32(t.page(4096), slot(1), 0); }},
        {"page 4096 entry 2: child 7168 lies beyond the end of the file",
         [](Tree& t) { put32(t.page(4096), slot(2), 7168); }},
        {"page 1024: count 51 outside 0 to 50", [](Tree& t) { put16(t.page(1024), 0, 51); }},
        {"page 2048: count -1 outside 0 to 50", [](Tree& t) { put16(t.page(2048), 0, -1); }},
        {"page 3072: a page below the root holds no key",
         [](Tree& t) { put16(t.page(3072), 0, 0); }},
        {"page 1024 entry 3: offset 105 is not a slot of the page",
         [](Tree& t) { put16(t.page(1024), 2 + 2 * 3, 105); }},
        {"page 1024 entry 50: offset 1022 is not a slot of the page",
         [](Tree& t) { put16(t.page(1024), 2 + 2 * 50, 1022); }},
        {"page 1024 entry 3: slot 140 is named twice",
         [](Tree& t) { put16(t.page(1024), 2 + 2 * 3, int32_t(slot(2))); }},
        {"page 1024 entry 1: key sorts before the key in front of it",
         [](Tree& t) { t.page(1024)[slot(1) + 8] = 'A'; }},
        {"page 4096 entry 0: key sorts before the key in front of it",
         [](Tree& t) { t.page(4096)[slot(0) + 8] = 'A'; }},
        {"page 1024 entry 1: a leaf entry has child 2048",
         [](Tree& t) { put32(t.page(1024), slot(1), 2048); }},
        {"page 1024 entry 1: key repeated in a unique index",
         [](Tree& t) {
             // Without the unique flag this repeated key would pass, as the equal keys in the test
             // above do.
             t.shape.unique = 1;
             std::memcpy(&t.page(1024)[slot(1) + 8], "K0001", 5);
         }},
        {"free list page 1024: also a page of the tree", [](Tree& t) { t.shape.free_list = 1024; }},
        {"header: free list 512 lies before the first page",
         [](Tree& t) { t.shape.free_list = 512; }},
        {"free list page 5120: reached a second time",
         [](Tree& t) {
             t.shape.free_list = 5120;
             t.pages.push_back(ntx_key_page(t.shape, {}));
             // The added page is the fifth and so lies at 5120; its link names itself, and a walk
             // without a memory of visited pages would never end.
             put32(t.pages.back(), 0, 5120);
         }},
        {"free list page 5120: link 8192 lies beyond the end of the file",
         [](Tree& t) {
             t.shape.free_list = 5120;
             t.pages.push_back(ntx_key_page(t.shape, {}));
             put32(t.pages.back(), 0, 8192);
         }},
        {"free list page 5120: link 8192 lies beyond the end of the file",
         [](Tree& t) {
             t.shape.free_list = 5120;
             // The message is the same as in the case before, so a bad link has to be found in
             // either form of free page.
             t.pages.push_back(ntx_other_free_page(t.shape, 8192));
         }},
        {"free list page 1024: also a page of the tree",
         [](Tree& t) {
             t.shape.free_list = 5120;
             // Here the list starts on a real free page and only its link leads into the tree, so
             // the page named is the leaf, not 5120.
             t.pages.push_back(ntx_other_free_page(t.shape, 1024));
         }},
    };
    for (const Case& c : cases) {
        // A fresh tree for each case keeps one damage from hiding or adding to the next.
        Tree t = tree();
        c.damage(t);
        EXPECT_EQ(verdict(t), c.message);
    }
}

// The checker tells at which depths the leaves lie, and reads a tree with leaves at several
// depths like any other.
TEST_F(CheckTest, LeavesAreCountedAtTheirDepths) {
    Tree t = tree();
    write_ntx(path("c.ntx"), t.shape, t.pages);
    int16_t c = bare_index("c.ntx", -1);
    char message[200];
    I4CheckLeaves leaves;
    EXPECT_EQ(i4check(c, true, message, int32_t(sizeof message), nullptr, nullptr, &leaves), 8);
    // The root is depth 1, so its three leaves count at depth 2.
    EXPECT_EQ(leaves.at_depth[2], 3);
    EXPECT_EQ(leaves.depths(), 1);
    i4discard(c);

    NtxShape shape = ntx_shape("KEY", 10);
    write_ntx(path("deep.ntx"), shape, deep_tree(shape, 3));  // a leaf below each branch page
    int16_t d = bare_index("deep.ntx", -1);
    EXPECT_EQ(i4check(d, true, message, int32_t(sizeof message), nullptr, nullptr, &leaves), 7)
        << message;
    EXPECT_EQ(leaves.depths(), 3);
    // The same struct is passed again, and 1 instead of 4 here shows that the counts start anew
    // with each check. Three branch pages have four leaves, the lowest branch page having two of
    // them, at depth 4.
    EXPECT_EQ(leaves.at_depth[2], 1);
    EXPECT_EQ(leaves.at_depth[3], 1);
    EXPECT_EQ(leaves.at_depth[4], 2);
    i4discard(d);
}

TEST_F(CheckTest, DeepTreesStopAtThirtyTwoLevels) {
    // The leaf level comes on top of the branch levels: 31 makes 32 levels and passes with 63
    // keys, 32 makes 33 and is refused. That tree has 32 branch pages and 33 leaves, and 66560 is
    // the position of the 65th page.
    for (int depth : {31, 32}) {
        NtxShape shape = ntx_shape("KEY", 10);
        write_ntx(path("deep.ntx"), shape, deep_tree(shape, depth));
        int16_t d = bare_index("deep.ntx", -1);
        char message[200];
        int32_t keys = i4check(d, true, message, int32_t(sizeof message));
        if (depth == 31) {
            EXPECT_EQ(keys, 2 * depth + 1) << message;
        } else {
            EXPECT_EQ(keys, -1);
            EXPECT_STREQ(message, "page 66560: deeper than 32 levels");
        }
        i4discard(d);
    }
}

}  // namespace
