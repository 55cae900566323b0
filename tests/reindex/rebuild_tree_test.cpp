// The bottom-up build page by page: which pages are written where, with which keys and children,
// the root and the file's length; and how many level buffers the build lays out.
#include "engine/reindex/reindex_internal.h"
#include "rebuild_fixture.h"

namespace {

struct TreeCase {
    const char* name;
    int16_t key_length;  // 330: two keys a page; 10: fifty; 6: sixty-two
    int records;
    int32_t root;
    size_t length;
    std::vector<std::string> pages;
};

// The digits of the keys 1, 2, ... of a table whose keys are key_length bytes long.
int width_of(int16_t key_length) {
    return key_length == 330 ? 1 : key_length == 10 ? 2 : 3;
}

std::string leaf(int32_t pos, int first, int last, int width) {
    std::string line = std::to_string(pos) + ":";
    for (int i = first; i <= last; ++i) {
        std::string s = std::to_string(i);
        line += " " + std::string(size_t(width) - s.size(), '0') + s;
    }
    return line;
}

class TreeTest : public RebuildTest, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(TreeTest, PagesAsBuilt) {
    const TreeCase& c = GetParam();
    open_pair(keys_table(c.key_length, numbered(c.records, width_of(c.key_length))), "K",
              c.key_length);
    ASSERT_EQ(i4reindex(-1), 0);
    NtxFileView v = view_ntx(path("t.ntx"));
    EXPECT_EQ(v.header.root, c.root);
    EXPECT_EQ(v.length, c.length);
    EXPECT_EQ(v.pages, c.pages);
    EXPECT_EQ(checked_keys(0), c.records);
    EXPECT_EQ(i4slot(0)->locked, 0);  // flushed and unlocked
}

// Every leaf lies at one depth: where a level's last page would hold fewer than half_page keys,
// it and the page before it share their keys (the first the larger half); every other page is
// full. Pages are written as they complete, the last page of each level from the leaves up.
INSTANTIATE_TEST_SUITE_P(
    Rebuild, TreeTest,
    ::testing::Values(
        TreeCase{"no records", 330, 0, 1024, 2048, {"1024:"}},
        TreeCase{"one record", 330, 1, 1024, 2048, {"1024: 1"}},
        TreeCase{"a full leaf", 330, 2, 1024, 2048, {"1024: 1 2"}},
        TreeCase{"m plus one", 330, 3, 3072, 4096, {"1024: 1", "2048: 3", "3072: [1024] 2 [2048]"}},
        TreeCase{
            "m plus two", 330, 4, 3072, 4096, {"1024: 1 2", "2048: 4", "3072: [1024] 3 [2048]"}},
        TreeCase{"seven",
                 330,
                 7,
                 4096,
                 5120,
                 {"1024: 1 2", "2048: 4 5", "3072: 7", "4096: [1024] 3 [2048] 6 [3072]"}},
        // The last leaf and the last page of level 1 would be empty: each shares with the page
        // before it.
        TreeCase{"nine",
                 330,
                 9,
                 7168,
                 8192,
                 {"1024: 1 2", "2048: 4 5", "3072: [1024] 3 [2048]", "4096: 7", "5120: 9",
                  "6144: [4096] 8 [5120]", "7168: [3072] 6 [6144]"}},
        TreeCase{"fifty", 10, 50, 1024, 2048, {leaf(1024, 1, 50, 2)}},
        TreeCase{"fifty one",
                 10,
                 51,
                 3072,
                 4096,
                 {leaf(1024, 1, 25, 2), leaf(2048, 27, 51, 2), "3072: [1024] 26 [2048]"}},
        TreeCase{"fifty two",
                 10,
                 52,
                 3072,
                 4096,
                 {leaf(1024, 1, 26, 2), leaf(2048, 28, 52, 2), "3072: [1024] 27 [2048]"}},
        // 62 keys a page: the last leaves 62, 62, 21 become 62, 42, 41.
        TreeCase{"sixty two a page",
                 6,
                 147,
                 4096,
                 5120,
                 {leaf(1024, 1, 62, 3), leaf(2048, 64, 105, 3), leaf(3072, 107, 147, 3),
                  "4096: [1024] 063 [2048] 106 [3072]"}}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

TEST_F(RebuildTest, EmptyTableGivesAHeaderAndALaidOutEmptyLeaf) {
    open_pair(keys_table(10, {}), "K", 10);
    ASSERT_EQ(i4reindex(-1), 0);
    std::vector<unsigned char> file = read_file(path("t.ntx"));
    ASSERT_EQ(file.size(), 2048u);
    std::vector<unsigned char> leaf(kNtxPageSize);
    ntx_page_init(leaf.data(), 50, 18);  // count 0, the offset table, zero entries
    EXPECT_TRUE(std::equal(leaf.begin(), leaf.end(), file.begin() + kNtxPageSize));
    NtxHeader h;
    ntx_header_decode(file.data(), &h);
    EXPECT_EQ(h.root, 1024);
    EXPECT_EQ(h.free_list, 0);
    EXPECT_EQ(h.signature, 6);
    EXPECT_EQ(h.version, 1);  // the version seen at the lock, plus one
    EXPECT_EQ(h.item_size, 18);
    EXPECT_EQ(h.max_items, 50);
    EXPECT_EQ(h.half_page, 25);
    // The rest of the header page is cleared.
    EXPECT_TRUE(std::all_of(file.begin() + kNtxHeaderSize, file.begin() + kNtxPageSize,
                            [](unsigned char b) { return b == 0; }));
}

TEST_F(RebuildTest, OldPagesAndFreeListAreDiscarded) {
    // An index file three pages long with a free list: the rebuild cuts it behind its root.
    open_pair(keys_table(10, numbered(3, 2)), "K", 10);
    std::vector<unsigned char> file = read_file(path("t.ntx"));
    file.resize(4 * kNtxPageSize, 0xEE);
    write_file(path("t.ntx"), file);
    ASSERT_EQ(i4reindex(-1), 0);
    NtxFileView v = view_ntx(path("t.ntx"));
    EXPECT_EQ(v.length, 2048u);
    EXPECT_EQ(v.header.free_list, 0);
    EXPECT_EQ(v.pages, std::vector<std::string>{"1024: 01 02 03"});
}

TEST_F(RebuildTest, RightmostEntriesOfBranchPagesCarryNoRecord) {
    // Two keys a page and no key left over: branch pages whose last slot an earlier page of
    // the same level had used for an entry.
    for (int records : {7, 100, 200}) {
        SCOPED_TRACE(records);
        engine_reset();
        ASSERT_EQ(d4init(), 0);
        open_pair(keys_table(330, numbered(records, 3)), "K", 330);
        ASSERT_EQ(i4reindex(-1), 0);
        std::vector<unsigned char> file = read_file(path("t.ntx"));
        int branches = 0;
        for (size_t pos = kNtxPageSize; pos < file.size(); pos += kNtxPageSize) {
            const uint8_t* page = file.data() + pos;
            const uint8_t* last = ntx_page_entry(page, ntx_page_count(page), 338);
            if (ntx_entry_child(last) == 0) continue;
            ++branches;
            EXPECT_EQ(ntx_entry_recno(last), 0) << pos;
            EXPECT_TRUE(std::all_of(last + 8, last + 338, [](uint8_t b) { return b == 0; }));
        }
        EXPECT_GT(branches, 0);
        EXPECT_EQ(ntx_keys(path("t.ntx")).size(), size_t(records));
    }
}

TEST_F(RebuildTest, LevelsForFiftyFourKeysAPage) {
    struct {
        int32_t records;
        int16_t levels;
    } cases[] = {{0, 2}, {53, 2}, {54, 3}, {2915, 3}, {2916, 4}, {157463, 4}, {157464, 5}};
    for (const auto& c : cases)
        EXPECT_EQ(i4levels(c.records, 54), c.levels) << c.records;
}

// The rebuild tells how far it is through the notice hook, phase by phase for each index:
// the records read for its keys, the sort, the pages written; every phase that began ends,
// also when the rebuild fails in it.
TEST_F(RebuildTest, EachPhaseTellsItsProgressAndItsEnd) {
    struct Heard {
        std::vector<std::string> phases;  // each phase's subject and its last count, at its end
        std::string subject;
        int64_t done = 0, total = 0;
    } heard;
    u4notice_hook(
        [](const Notice& n, void* context) {
            Heard& h = *static_cast<Heard*>(context);
            if (n.kind == NoticeKind::progress) {
                h.subject = n.subject;
                h.done = n.done;
                h.total = n.total;
            } else if (n.kind == NoticeKind::progress_done) {
                EXPECT_EQ(h.subject, n.subject);
                // The last step told lies within a step of the total.
                const bool near_end = h.total - h.done <= h.total / kProgressSteps;
                h.phases.push_back(h.subject + " of " + std::to_string(h.total) +
                                   (near_end ? ", to its end" : ""));
            }
        },
        &heard);
    open_pair(keys_table(4, numbered(3000, 4)), "K", 4);
    ASSERT_EQ(i4reindex(-1), 0);
    EXPECT_EQ(heard.phases, (std::vector<std::string>{
                                "reading records for the index T.NTX of 3000, to its end",
                                "sorting the keys for the index T.NTX of 3000, to its end",
                                "writing the index T.NTX of 3000, to its end",
                            }));

    // A key that fails on record 2: the reading ends there, and no later phase begins.
    heard.phases.clear();
    engine_reset();
    ASSERT_EQ(d4init(), 0);
    screen::push_keys({13});
    u4notice_hook(nullptr, nullptr);
    open_pair(keys_table(4, {"1", "x", "2"}), "STR(VAL(K)*VAL('1e300')*VAL('1e300'),10)", 10);
    u4notice_hook(
        [](const Notice& n, void* context) {
            Heard& h = *static_cast<Heard*>(context);
            if (n.kind == NoticeKind::progress_done) h.phases.push_back(n.subject);
        },
        &heard);
    std::string err = reported([] { EXPECT_EQ(i4reindex(-1), -1); });
    EXPECT_EQ(heard.phases, (std::vector<std::string>{"reading records for the index T.NTX"}));
}

}  // namespace
