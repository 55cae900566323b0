// Key removal: pairs that are not there, equal keys, the empty root leaf, branch keys replaced
// by their predecessor, emptied leaves freed onto the free list and reused, the root giving way
// to its last child, and failures of the freed page's write.
#include <string>
#include <vector>

#include "index_fixture.h"

namespace {

using Entries = std::vector<std::pair<std::string, int32_t>>;

class RemoveTest : public IndexFixture {
  protected:
    // An index over a tree of one root and `leaves` leaves (keys K0001... as two_level_tree lays
    // them out), with key length `key_length`.
    int16_t tree(int leaves, int per_leaf, int16_t key_length = 10) {
        shape_ = ntx_shape("KEY", key_length);
        write_ntx(path("r.ntx"), shape_, two_level_tree(shape_, leaves, per_leaf));
        return bare_index("r.ntx", table_);
    }
    std::string key(int n) const {
        char b[16];
        std::snprintf(b, sizeof b, "K%04d", n);
        return ntx_key(b, shape_.key_length);
    }
    // The keys K(n) for the numbers given, each with its own number as record.
    Entries keys(std::initializer_list<int> numbers) const {
        Entries out;
        for (int n : numbers)
            out.push_back({key(n), n});
        return out;
    }
    int32_t file32(long at) const {
        std::vector<unsigned char> bytes = read_file(path("r.ntx"));
        return int32_t(le_get32(bytes.data() + at));
    }
    void SetUp() override {
        IndexFixture::SetUp();
        table_ = bare_table();
    }
    int16_t table_ = -1;
    NtxShape shape_;
};

TEST_F(RemoveTest, APairThatIsNotThereChangesNothing) {
    const int16_t r = tree(2, 3);
    const int16_t version = ix(r).header.version;
    EXPECT_EQ(i4remove(r, key(2).data(), 9), 1);            // the key, another record
    EXPECT_EQ(i4remove(r, ntx_key("K", 10).data(), 1), 1);  // a mere prefix is no key
    EXPECT_EQ(i4remove(r, key(99).data(), 99), 1);
    EXPECT_EQ(ix(r).header.version, version);
    EXPECT_EQ(forward_keys(r), keys({1, 2, 3, 4, 5, 6, 7}));
    ASSERT_EQ(i4flush(r), 0);
    EXPECT_EQ(file16("r.ntx", 2), version);
}

TEST_F(RemoveTest, OneOfEqualKeysGoesByItsRecordNumber) {
    const int16_t r = empty_index("r.ntx", 10, table_);
    shape_ = ntx_shape("KEY", 10);
    for (int32_t rec : {7, 9, 12, 3})
        ASSERT_EQ(i4add(r, key(1).data(), rec), 0);
    EXPECT_EQ(i4remove(r, key(1).data(), 12), 0);
    EXPECT_EQ(forward_keys(r), (Entries{{key(1), 7}, {key(1), 9}, {key(1), 3}}));
    EXPECT_EQ(i4remove(r, key(1).data(), 12), 1);
    EXPECT_EQ(checked_keys(r), 3);
}

TEST_F(RemoveTest, TheOnlyKeyLeavesAnEmptyRootLeafInPlace) {
    const int16_t r = empty_index("r.ntx", 10, table_);
    shape_ = ntx_shape("KEY", 10);
    ASSERT_EQ(i4add(r, key(1).data(), 1), 0);
    ASSERT_EQ(i4flush(r), 0);
    EXPECT_EQ(i4remove(r, key(1).data(), 1), 0);
    EXPECT_EQ(ix(r).header.root, 1024);
    EXPECT_EQ(ix(r).header.free_list, 0);
    EXPECT_EQ(checked_keys(r), 0);
    ASSERT_EQ(i4flush(r), 0);
    EXPECT_EQ(read_file(path("r.ntx")).size(), 2048u);
    EXPECT_EQ(file16("r.ntx", 1024), 0);  // count 0
    EXPECT_EQ(i4top(r), 3);
}

TEST_F(RemoveTest, ABranchKeyIsReplacedByItsPredecessor) {
    const int16_t r = tree(2, 3);  // leaf K1..K3, root K4, leaf K5..K7
    EXPECT_EQ(i4remove(r, key(4).data(), 4), 0);
    EXPECT_EQ(forward_keys(r), keys({1, 2, 3, 5, 6, 7}));
    EXPECT_EQ(checked_keys(r, true), 6);
    ASSERT_EQ(i4flush(r), 0);
    // The root's key is now K3 with its record; the first leaf keeps K1 and K2.
    std::vector<unsigned char> bytes = read_file(path("r.ntx"));
    const uint8_t* root = bytes.data() + 3072;
    ASSERT_EQ(ntx_page_count(root), 1);
    const uint8_t* e = ntx_page_entry(root, 0, shape_.item_size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ntx_entry_key(e)), 10), key(3));
    EXPECT_EQ(ntx_entry_recno(e), 3);
    EXPECT_EQ(ntx_entry_child(e), 1024);
    EXPECT_EQ(ntx_page_count(bytes.data() + 1024), 2);
}

TEST_F(RemoveTest, AnEmptiedLeafIsFreedAndReusedByTheNextSplit) {
    const int16_t r = tree(3, 1, 100);  // [K1] K2 [K3] K4 [K5], 8 keys a page, root at 4096
    const int32_t free_before = 0;
    EXPECT_EQ(i4remove(r, key(3).data(), 3), 0);
    EXPECT_EQ(ix(r).header.free_list, 2048);
    EXPECT_EQ(file32(2048), free_before);  // written at once, with the old free list
    // The parent's key for the freed leaf went back into a leaf: K4 now sits before K5.
    EXPECT_EQ(forward_keys(r), keys({1, 2, 4, 5}));
    EXPECT_EQ(checked_keys(r, true), 4);
    ASSERT_EQ(i4flush(r), 0);
    const size_t size = read_file(path("r.ntx")).size();

    // Filling the last leaf past 8 keys splits it into the freed page; the file keeps its size.
    for (int n = 6; n <= 12; ++n)
        ASSERT_EQ(i4add(r, key(n).data(), n), 0);
    EXPECT_EQ(ix(r).header.free_list, 0);
    EXPECT_EQ(checked_keys(r, true), 11);
    ASSERT_EQ(i4flush(r), 0);
    EXPECT_EQ(read_file(path("r.ntx")).size(), size);
    EXPECT_EQ(file16("r.ntx", 2048), 4);  // the lower half of the split
}

TEST_F(RemoveTest, AFreedRightmostChildTakesTheLastKeyOutOfItsParent) {
    const int16_t r = tree(3, 1);  // [K1] K2 [K3] K4 [K5], root at 4096
    EXPECT_EQ(i4remove(r, key(5).data(), 5), 0);
    EXPECT_EQ(forward_keys(r), keys({1, 2, 3, 4}));
    EXPECT_EQ(checked_keys(r, true), 4);
    ASSERT_EQ(i4flush(r), 0);
    // The root keeps K2; its former last entry now only leads to the leaf of K3 and K4, with no
    // record number or key, as insertions and the rebuild write a rightmost child entry.
    std::vector<unsigned char> bytes = read_file(path("r.ntx"));
    const uint8_t* root = bytes.data() + 4096;
    ASSERT_EQ(ntx_page_count(root), 1);
    const uint8_t* rightmost = ntx_page_entry(root, 1, shape_.item_size);
    EXPECT_EQ(ntx_entry_child(rightmost), 2048);
    EXPECT_EQ(ntx_entry_recno(rightmost), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ntx_entry_key(rightmost)), 10),
              std::string(10, '\0'));
    EXPECT_EQ(ntx_page_count(bytes.data() + 2048), 2);
}

TEST_F(RemoveTest, TheOtherChildOfAOneKeyRootBecomesTheRoot) {
    struct Case {
        int removed;
        int32_t new_root;    // the page of the child that is left
        int32_t freed_leaf;  // the emptied child
        Entries left;
    };
    // [K1] at 1024, root K2 at 3072, [K3] at 2048.
    const Case cases[] = {{1, 2048, 1024, {}}, {3, 1024, 2048, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removed);
        const int16_t r = tree(2, 1);
        EXPECT_EQ(i4remove(r, key(c.removed).data(), c.removed), 0);
        EXPECT_EQ(ix(r).header.root, c.new_root);
        // The old root went onto the list after the leaf: root page -> leaf -> 0.
        EXPECT_EQ(ix(r).header.free_list, 3072);
        EXPECT_EQ(file32(3072), c.freed_leaf);
        EXPECT_EQ(file32(c.freed_leaf), 0);
        EXPECT_EQ(forward_keys(r), c.removed == 1 ? keys({2, 3}) : keys({1, 2}));
        EXPECT_EQ(checked_keys(r, true), 2);
        ASSERT_EQ(i4close(r), 0);
    }
}

TEST_F(RemoveTest, KeysPutBackAreNotAskedToTheFilter) {
    const int16_t r = tree(3, 1);
    ix(r).filter = [] { return int16_t(5); };
    EXPECT_EQ(i4remove(r, key(3).data(), 3), 0);
    EXPECT_EQ(forward_keys(r), keys({1, 2, 4, 5}));
    EXPECT_NE(ix(r).filter, nullptr);
    EXPECT_EQ(i4add(r, key(3).data(), 3), 5);  // a new key is still asked
}

TEST_F(RemoveTest, AFreedPageThatCannotBeWrittenLeavesTheFreeListAsItWas) {
    struct Case {
        const char* what;
        int leaves;
        int removed;
    };
    // An emptied leaf under a root that keeps keys, and one whose root page must go too (the
    // leaf's write fails, or the root's: the second write).
    const Case cases[] = {{"leaf", 3, 3}, {"leaf under a one-key root", 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int nth : {1, 2}) {
            if (c.leaves == 3 && nth == 2) continue;  // only one page is freed there
            SCOPED_TRACE(nth);
            const int16_t r = tree(c.leaves, 1);
            const int32_t free_list = ix(r).header.free_list;
            os::clear_faults();
            os::inject(os::Op::write, nth, os::Fault::short_count);
            int16_t rc = 0;
            std::string err = reported([&] { rc = i4remove(r, key(c.removed).data(), c.removed); });
            os::clear_faults();
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(error_state.last_error, 160);
            EXPECT_NE(err.find("R.NTX"), std::string::npos) << err;
            if (nth == 1) {
                EXPECT_EQ(ix(r).header.free_list, free_list);
            }
            // What remains possible: the key goes back in, and the tree is whole again with no
            // other key lost.
            EXPECT_EQ(i4add(r, key(c.removed).data(), c.removed), 0);
            const int32_t n = c.leaves == 3 ? 5 : 3;
            char message[200];
            const int32_t keys_now = i4check(r, false, message, int32_t(sizeof message));
            EXPECT_EQ(keys_now, n) << message;
            EXPECT_EQ(int32_t(forward_keys(r).size()), n);
            ASSERT_EQ(i4flush(r), 0);
            ASSERT_EQ(i4close(r), 0);
        }
    }
}

TEST_F(RemoveTest, AFailedFreeListReadDuringThePutBackReportsAndLeavesASoundTree) {
    // [K1] K2 [K3] K4 [K5..K12], 8 keys a page: removing K3 frees its leaf, and putting K4 back
    // splits the full last leaf, which takes the freed page from the free list.
    shape_ = ntx_shape("KEY", 100);
    auto leaf = [&](int first, int last) {
        std::vector<NtxEntry> e;
        for (int n = first; n <= last; ++n)
            e.push_back({0, n, key(n)});
        return ntx_key_page(shape_, e);
    };
    shape_.root = 4096;
    write_ntx(path("r.ntx"), shape_,
              {leaf(1, 1), leaf(3, 3), leaf(5, 12),
               ntx_key_page(shape_, {{1024, 2, key(2)}, {2048, 4, key(4)}}, 3072)});
    const int16_t r = bare_index("r.ntx", table_);
    ASSERT_EQ(forward_keys(r).size(), 12u);  // every page cached, the index locked
    os::clear_faults();
    os::inject(os::Op::read, 1, os::Fault::fail);
    int16_t rc = 0;
    std::string err = reported([&] { rc = i4remove(r, key(3).data(), 3); });
    os::clear_faults();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(error_state.last_error, 140);
    EXPECT_NE(err.find("R.NTX"), std::string::npos) << err;
    // The split did not start: the free list still names the freed leaf, the tree is sound,
    // and only the key that was to go back (K4) is missing until it is added again.
    EXPECT_EQ(ix(r).header.free_list, 2048);
    EXPECT_EQ(checked_keys(r, true), 10);
    EXPECT_EQ(forward_keys(r), keys({1, 2, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(i4add(r, key(4).data(), 4), 0);
    EXPECT_EQ(checked_keys(r, true), 11);
    EXPECT_EQ(ix(r).header.free_list, 0);
}

// Pages that no sound tree holds, met by a removal on its way to the key: the file is damaged
// (320 with its name), and the removal fails before anything changes, in memory or on disk.
TEST_F(RemoveTest, PagesNoSoundTreeHoldsAreRefusedBeforeAnythingChanges) {
    struct Case {
        const char* what;
        int32_t root;
        std::vector<std::vector<NtxEntry>> pages;  // at 1024, 2048, ...
        std::vector<int32_t> rightmost;            // each page's rightmost child
        int removed;
    };
    const Case cases[] = {
        // The branch key's predecessor would lie in an empty leaf.
        {"an empty leaf left of a branch key",
         3072,
         {{}, {{0, 3, "K0003"}}, {{1024, 2, "K0002"}}},
         {0, 0, 2048},
         2},
        // The leaf's last key leaves, and its parent has no key to give up for it.
        {"a keyless root above a leaf's last key", 2048, {{{0, 1, "K0001"}}, {}}, {0, 1024}, 1},
        {"a keyless branch above the predecessor",
         4096,
         {{{0, 1, "K0001"}}, {{0, 3, "K0003"}}, {}, {{3072, 2, "K0002"}}},
         {0, 0, 1024, 2048},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shape_ = ntx_shape("KEY", 10);
        shape_.root = c.root;
        std::vector<Page> pages;
        for (size_t i = 0; i < c.pages.size(); ++i)
            pages.push_back(ntx_key_page(shape_, c.pages[i], c.rightmost[i]));
        write_ntx(path("r.ntx"), shape_, pages);
        const std::vector<unsigned char> before = read_file(path("r.ntx"));
        const int16_t r = bare_index("r.ntx", table_);
        const Entries keys_before = forward_keys(r);
        error_state.last_error = -1;
        int16_t rc = 0;
        const std::string out =
            reported([&] { rc = i4remove(r, key(c.removed).data(), c.removed); });
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(error_state.last_error, 320);
        EXPECT_NE(out.find("File is not an Index File\n          R.NTX"), std::string::npos) << out;
        EXPECT_EQ(ix(r).header.version, shape_.version);
        EXPECT_EQ(ix(r).header.free_list, 0);
        EXPECT_EQ(ix(r).header.root, c.root);
        EXPECT_EQ(forward_keys(r), keys_before);
        ASSERT_EQ(i4flush(r), 0);
        EXPECT_EQ(read_file(path("r.ntx")), before);
        ASSERT_EQ(i4close(r), 0);
    }
    // Above a leaf that keeps a key, the keyless root gives up nothing: the removal goes through.
    shape_ = ntx_shape("KEY", 10);
    shape_.root = 2048;
    write_ntx(
        path("k.ntx"), shape_,
        {ntx_key_page(shape_, {{0, 1, "K0001"}, {0, 3, "K0003"}}), ntx_key_page(shape_, {}, 1024)});
    const int16_t k = bare_index("k.ntx", table_);
    EXPECT_EQ(i4remove(k, key(1).data(), 1), 0);
    EXPECT_EQ(forward_keys(k), keys({3}));
}

using RemoveDeathTest = RemoveTest;

// The removal's consistency checks: a page or an entry that cannot be what the path says stops
// the program with its label.
TEST_F(RemoveDeathTest, InconsistentPagesStopTheProgram) {
    auto expect_stop = [](auto call, const char* label) {
        EXPECT_EXIT(call(), ::testing::ExitedWithCode(1),
                    std::string("Overwritten Memory\n          ") + label + "\n")
            << label;
    };
    {
        const int16_t e = empty_index("e.ntx", 10, table_);
        ASSERT_EQ(i4top(e), 3);  // the empty root leaf is the path head
        expect_stop([&] { remove_key(e); }, "remove_key");
        expect_stop([&] { remove_reference(e); }, "remove_reference");
    }
    // The root of [K1 K2 K3] K4 [K5 K6 K7] on the path, its entries made unreachable one way or
    // another: an offset whose slot would end past the page.
    struct Case {
        int16_t cur;
        int32_t broken;  // offset-table entry set outside the page
        const char* label;
    };
    const Case cases[] = {
        {0, 0, "remove_reference 3"},  // the key entry at cur
        {1, 0, "remove_reference 2"},  // the last key, when the rightmost child was freed
        {0, 1, "remove_reference 4"},  // the entry that moves into cur's place
    };
    for (const Case& c : cases) {
        const int16_t r = tree(2, 3);
        ASSERT_EQ(i4top(r), 0);
        const int16_t head = b4up(r);  // the root is the path head
        ASSERT_GE(head, 0);
        ASSERT_EQ(head, ix(r).path);
        BlockSlot& root = blk(ix(r).path);
        ntx_page_set_offset(root.page, c.broken, 1020);
        root.cur = c.cur;
        expect_stop([&] { remove_reference(r); }, c.label);
        ASSERT_EQ(i4close(r), 0);
    }
}

}  // namespace
