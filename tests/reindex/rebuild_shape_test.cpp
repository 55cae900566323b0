// The rebuilt tree's shape over tables of many sizes and key lengths: every leaf at one depth,
// every page full but the last two of its level, none below the root less than half full; the
// same for unique indexes, whose distinct keys are counted before the build, whether the sort
// ran in memory or merged its runs; and keys added afterwards through the ordinary insertion
// keep the tree sound with every leaf at one depth.
#include <deque>
#include <random>

#include "rebuild_fixture.h"

namespace {

// The key counts of the tree's pages, level by level from the root, each level left to right.
std::vector<std::vector<int16_t>> level_counts(const std::string& path) {
    std::vector<unsigned char> file = read_file(path);
    NtxHeader h;
    ntx_header_decode(file.data(), &h);
    std::vector<std::vector<int16_t>> levels;
    std::deque<std::pair<int32_t, size_t>> pages = {{h.root, 0}};
    while (!pages.empty()) {
        auto [pos, depth] = pages.front();
        pages.pop_front();
        if (pos < kNtxPageSize || size_t(pos) + kNtxPageSize > file.size() || depth > 40) {
            ADD_FAILURE() << "page " << pos << " outside the file";
            return levels;
        }
        const uint8_t* page = file.data() + pos;
        const int16_t count = ntx_page_count(page);
        if (levels.size() <= depth) levels.resize(depth + 1);
        levels[depth].push_back(count);
        if (ntx_entry_child(ntx_page_entry(page, 0, h.item_size)) == 0) continue;
        for (int32_t i = 0; i <= count; ++i)
            pages.push_back({ntx_entry_child(ntx_page_entry(page, i, h.item_size)), depth + 1});
    }
    return levels;
}

// Every page below the root holds at least half_page keys, and all but the last two of each
// level hold max_items.
void expect_shape(const std::vector<std::vector<int16_t>>& levels, int16_t max_items) {
    for (size_t depth = 1; depth < levels.size(); ++depth) {
        const std::vector<int16_t>& counts = levels[depth];
        for (size_t i = 0; i < counts.size(); ++i) {
            if (i + 2 < counts.size()) {
                EXPECT_EQ(counts[i], max_items) << "depth " << depth << " page " << i;
            }
            EXPECT_GE(counts[i], max_items / 2) << "depth " << depth << " page " << i;
        }
    }
}

// Sizes around the fullest trees of one, two and three levels, and sizes at which a build that
// fills every page would leave some leaves one level above the others.
std::vector<int> sizes_for(int16_t max_items) {
    std::vector<int> sizes = {0, 1, 26, 30, 53, 130, 650, 15650};
    for (int64_t full = max_items + 1; full <= 20000; full *= max_items + 1)
        for (int64_t d : {-2, -1, 0, 1, 2, max_items / 2})
            if (full + d >= 0) sizes.push_back(int(full + d));
    return sizes;
}

TEST_F(RebuildTest, EveryLeafAtOneDepthForEverySizeAndKeyLength) {
    for (int16_t key_length : {6, 10, 30, 100, 330}) {
        const int16_t max_items = ntx_geometry(key_length).max_items;
        for (int records : sizes_for(max_items)) {
            SCOPED_TRACE(std::to_string(key_length) + " bytes, " + std::to_string(records));
            engine_reset();
            ASSERT_EQ(d4init(), 0);
            open_pair(keys_table(key_length, numbered(records, 5)), "K", key_length);
            ASSERT_EQ(i4reindex(-1), 0);
            EXPECT_EQ(checked_keys(0), records);
            expect_shape(level_counts(path("t.ntx")), max_items);
        }
    }
}

// Each key twice (plus a few more), so that the tree takes half the records: the shape is
// planned from the distinct keys. Beyond the arena's memory the sort merges runs from its spool
// file; the same table sorted in memory (a larger arena) gives the same file.
TEST_F(RebuildTest, UniqueIndexIsPlannedFromItsDistinctKeys) {
    for (int records : {3, 52, 103, 1301, 15650}) {
        SCOPED_TRACE(records);
        std::vector<std::string> keys;
        for (int i = 0; i < records; ++i)
            keys.push_back(std::to_string(10000 + (i * 37) % (records / 2 + 1)));
        std::vector<unsigned char> files[2];
        for (int in_memory = 0; in_memory < 2; ++in_memory) {
            engine_reset();
            ASSERT_EQ(d4init(), 0);
            if (in_memory) {
                ASSERT_EQ(m4setup(4 << 20, 0, 1), 4 << 20);
            } else {
                i4sort_memory(0);
            }
            open_pair(keys_table(10, keys), "K", 10, 1);
            os::clear_faults();
            ASSERT_EQ(i4reindex(-1), 0);
            if (records == 15650) {
                EXPECT_EQ(os::calls(os::Op::create), in_memory ? 0 : 1);  // the spool file
            }
            EXPECT_EQ(checked_keys(0), records / 2 + 1);
            expect_shape(level_counts(path("t.ntx")), 50);
            ASSERT_EQ(d4close_all(), 0);
            files[in_memory] = read_file(path("t.ntx"));
        }
        EXPECT_EQ(files[0], files[1]);
    }
}

// The ordinary insertion into a rebuilt tree: its splits keep every leaf at one depth.
TEST_F(RebuildTest, KeysAddedToARebuiltTreeKeepItSound) {
    for (int16_t key_length : {6, 30, 330}) {
        for (int records : {26, 53, 650, 2601}) {
            SCOPED_TRACE(std::to_string(key_length) + " bytes, " + std::to_string(records));
            engine_reset();
            ASSERT_EQ(d4init(), 0);
            open_pair(keys_table(key_length, numbered(records, 5)), "K", key_length);
            ASSERT_EQ(i4reindex(-1), 0);
            std::mt19937 rng{uint32_t(records)};
            for (int32_t n = 1; n <= 300; ++n) {
                // Anywhere among the keys, some equal to one that is there.
                char text[32];
                std::snprintf(text, sizeof text, "%05d%s", int(rng() % uint32_t(records + 1)),
                              n % 3 == 0 ? "" : "+");
                std::string padded = text;
                padded.resize(size_t(key_length), ' ');
                ASSERT_EQ(i4add(0, padded.data(), records + n), 0) << n;
            }
            EXPECT_EQ(checked_keys(0), records + 300);
            ASSERT_EQ(i4flush(0), 0);
        }
    }
}

}  // namespace
