// Where no set-up of the sort fits in the arena, the rebuild runs the same plan in a scratch
// region from the system: the index it writes is byte for byte the one the arena gives.
#include <random>

#include "engine/reindex/reindex_internal.h"
#include "rebuild_fixture.h"

namespace {

// The arena's plan for count records of a key of this length, tried in a copy of the arena's
// state and undone: the level buffers, then the sort beside the large, the small or no buffer.
// merges tells whether a spilling layout leaves each run a merge buffer of one item at least.
bool arena_plan_fits(int32_t count, int16_t key_length, bool* merges = nullptr) {
    ArenaState saved;
    m4save(&saved);
    m4reset();
    RebuildJob job(-1, count);
    i4job_key_length(job, key_length);
    bool fits = m4take(i4levels(count, job.max_items), uint16_t(kLevelBufferSize)) != nullptr;
    if (fits) {
        m4mark();
        int16_t rc = i4setup_sort(job, kRebuildLargeBuffer);
        if (rc > 0) s4free();
        if (rc != 0) {
            m4release();
            rc = i4setup_sort(job, kRebuildSmallBuffer);
            if (rc < 0) {
                m4release();
                rc = i4setup_sort(job, 0);
            }
        }
        fits = rc >= 0;
        if (merges != nullptr) *merges = rc <= 0 || sort_state.capacity / rc >= 1;
        s4free();
    }
    m4restore(&saved);
    return fits;
}

// The largest count whose plan fits in the arena as it is now.
int32_t arena_limit(int16_t key_length) {
    int32_t lo = 0, hi = 1 << 22;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo + 1) / 2;
        if (arena_plan_fits(mid, key_length))
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

class ScratchTest : public RebuildTest {
  protected:
    // A table of n records of one key field, keys drawn from a pool (of a third as many keys
    // unless given) so that many are equal.
    static DbfBuilder table(int16_t key_length, int32_t n, int32_t pool_size = 0) {
        std::mt19937 rng(uint32_t(key_length * 7919 + n));
        std::vector<std::string> pool(size_t(pool_size > 0 ? pool_size : 1 + n / 3));
        for (std::string& key : pool) {
            key.resize(size_t(key_length));
            for (char& ch : key)
                ch = char('A' + rng() % 26);
        }
        DbfBuilder b;
        b.field("K", 'C', key_length);
        for (int32_t i = 0; i < n; ++i)
            b.row({pool[rng() % pool.size()]}, rng() % 10 == 0 ? '*' : ' ');
        return b;
    }

    // Rebuilds t.ntx from scratch files in an engine whose arena has the given size, the sort
    // taking at most sort_memory from the system (-1: its usual bound); the index file's bytes,
    // and whether the scratch region was used.
    std::vector<unsigned char> rebuild(const DbfBuilder& t, int16_t key_length, int32_t arena,
                                       bool& scratch_used, int64_t sort_memory = -1) {
        engine_reset();
        EXPECT_EQ(d4init(), 0);
        EXPECT_EQ(m4setup(arena, 0, 1), arena);
        i4sort_memory(sort_memory);
        open_pair(t, "K", key_length);
        const int32_t before = m4avail();
        RebuildJob job;
        EXPECT_EQ(i4reindex(-1, &job), 0);
        scratch_used = job.scratch_used;
        // Everything given back: the arena as before, the region to the system, no spool file.
        EXPECT_EQ(m4avail(), before);
        EXPECT_EQ(i4scratch_held(), 0);
        EXPECT_TRUE(spool_files().empty());
        EXPECT_EQ(d4close_all(), 0);
        return read_file(path("t.ntx"));
    }
};

TEST_F(ScratchTest, IndexIsByteForByteTheArenaOneOnBothSidesOfTheLimit) {
    // Arenas whose limit is the most runs, not the runs' share of the merge buffers (which
    // would end the program first): about 90,000 records.
    struct Case {
        int16_t key_length;
        int32_t arena;
    };
    for (const Case c : {Case{10, 16384}, Case{30, 22528}, Case{100, 47104}}) {
        const int16_t key_length = c.key_length;
        const int32_t kArena = c.arena;
        engine_reset();
        ASSERT_EQ(d4init(), 0);
        ASSERT_EQ(m4setup(kArena, 0, 1), kArena);
        const int32_t limit = arena_limit(key_length);
        bool merges = false;
        ASSERT_TRUE(arena_plan_fits(limit, key_length, &merges));
        ASSERT_TRUE(merges) << key_length;
        for (int32_t n : {limit, limit + 1}) {
            SCOPED_TRACE(std::to_string(key_length) + " " + std::to_string(n));
            const DbfBuilder t = table(key_length, n);
            bool scratch = false;
            // The arena's own plan, its runs spilled: this arena at the limit, a larger one past
            // it, with no memory from the system.
            std::vector<unsigned char> in_arena =
                rebuild(t, key_length, n <= limit ? kArena : 1 << 20, scratch, 0);
            EXPECT_FALSE(scratch);
            // The scratch region, the sort in memory there: past the limit in this arena; at
            // the limit in an arena with room for the level buffers only.
            const int32_t levels_only =
                i4levels(n, ntx_geometry(key_length).max_items) * kLevelBufferSize + 32;
            std::vector<unsigned char> in_scratch =
                rebuild(t, key_length, n <= limit ? levels_only : kArena, scratch);
            EXPECT_TRUE(scratch);
            ASSERT_GT(in_arena.size(), size_t(2 * kNtxPageSize));
            EXPECT_TRUE(in_arena == in_scratch);
            // With the sort's usual memory, this arena's spilling plan gives way to the sort in
            // memory in the region.
            if (n <= limit) {
                EXPECT_TRUE(rebuild(t, key_length, kArena, scratch) == in_arena);
                EXPECT_TRUE(scratch);
            }
            std::vector<KeyRec> keys = ntx_keys(path("t.ntx"));
            EXPECT_EQ(keys.size(), size_t(n));
        }
    }
}

// Past the bound (a quarter of the physical memory, here made small) the region is the bound, and
// the sort spills its runs through the spool file as in the arena; the index is the same.
TEST_F(ScratchTest, PastTheBoundTheSortSpillsInTheRegion) {
    // Keys too many for the sort's dictionary, which would keep the items without a spool file.
    const DbfBuilder t = table(10, 100000, 400000);
    bool scratch = false;
    const std::vector<unsigned char> in_arena = rebuild(t, 10, 4 << 20, scratch);
    EXPECT_FALSE(scratch);
    const int32_t levels_only =
        i4levels(100000, ntx_geometry(10).max_items) * kLevelBufferSize + 32;
    engine_reset();
    os::set_physical_memory(1 << 20);  // a bound of 256 KB, a tenth of an in-memory sort
    ASSERT_EQ(i4scratch_size(100000, 10), 256 * 1024);
    ASSERT_EQ(d4init(), 0);
    ASSERT_EQ(m4setup(levels_only, 0, 1), levels_only);
    open_pair(t, "K", 10);
    os::clear_faults();
    RebuildJob job;
    ASSERT_EQ(i4reindex(-1, &job), 0);
    EXPECT_TRUE(job.scratch_used);
    EXPECT_EQ(job.io_size, kRebuildSmallBuffer);
    EXPECT_EQ(os::calls(os::Op::create), 1);  // the spool file, removed again
    EXPECT_TRUE(spool_files().empty());
    EXPECT_EQ(d4close_all(), 0);
    EXPECT_TRUE(read_file(path("t.ntx")) == in_arena);
}

// No scratch region either: error 1000 with the index's name, and the arena as it was.
TEST_F(ScratchTest, NoScratchRegionIsError1000) {
    ASSERT_EQ(m4setup(8192, 0, 1), 8192);  // the level buffers, and no sort beside them
    open_pair(table(10, 20000), "K", 10);
    const int32_t before = m4avail();
    // The compiled key's block, then the region.
    os::inject(os::Op::alloc, 2, os::Fault::fail);
    ASSERT_EQ(m4avail(), 8192);
    int16_t rc = 0;
    std::string err = reported([&] { rc = i4reindex(-1); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, error_screen(1000, "Not Enough Memory to Sort", {"T.NTX"}));
    EXPECT_EQ(m4avail(), before);
    EXPECT_EQ(i4scratch_held(), 0);
}

// The region's size: an in-memory sort beside the large buffer, up to the bound.
TEST_F(ScratchTest, RegionHoldsAnInMemorySortUpToTheBound) {
    const int32_t size = i4scratch_size(1000000, 30);
    EXPECT_GE(size, 1000001 * (4 + 34) + kRebuildLargeBuffer);
    EXPECT_LE(size, 1000001 * (4 + 34) + kRebuildLargeBuffer + 64);
    const int64_t bound = std::min<int64_t>(int64_t{1} << 30, int64_t(os::physical_memory() / 4));
    EXPECT_EQ(i4scratch_size(100000000, 100), bound);
}

TEST_F(ScratchTest, RunsWhoseMergeSharesHoldNoItemAreNoLayout) {
    // 30,000 records of a 250-byte key: beside the level buffers and the small buffer, the
    // engine's arena lays out runs whose shares of the storage hold no item each for the
    // merge, which would end the program (error 900) after the table is packed.
    const int32_t count = 30000;
    ArenaState saved;
    m4save(&saved);
    const int16_t levels = i4levels(count, ntx_geometry(250).max_items);
    ASSERT_NE(m4take(levels, uint16_t(kLevelBufferSize)), nullptr);
    ASSERT_NE(m4take(kRebuildSmallBuffer, 1), nullptr);
    const int16_t runs = s4init(count, 250, 4);
    ASSERT_GT(runs, 0);
    EXPECT_LT(sort_state.bytes_per_run / runs, sort_state.item_size);
    s4free();
    m4restore(&saved);
    // The plan takes that layout for none, and the rebuild writes the whole index.
    open_pair(keys_table(250, numbered(count, 250)), "K", 250);
    ASSERT_EQ(i4reindex(-1), 0);
    EXPECT_EQ(checked_keys(0), count);
    EXPECT_TRUE(spool_files().empty());
}

}  // namespace

// The check before a pack leaves the region's pages to be faulted in when the sort first needs
// them, whether it is laid out in memory or in runs: only once its keys grow too many for the
// dictionary, and never while they stay few.
TEST_F(ScratchTest, RegionIsFaultedInOnlyOnceTheSortNeedsItsStorage) {
    struct Case {
        const char* name;
        uint64_t physical;  // 0: the machine's own
        bool spills;        // the sort is laid out in runs
    };
    const Case cases[] = {
        {"in memory", 0, false},
        {"spilling from the start", 1 << 20, true},
    };
    const DbfBuilder t = table(10, 100000);
    const int32_t levels_only =
        i4levels(100000, ntx_geometry(10).max_items) * kLevelBufferSize + 32;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine_reset();
        os::set_physical_memory(c.physical);
        ASSERT_EQ(d4init(), 0);
        ASSERT_EQ(m4setup(levels_only, 0, 1), levels_only);
        open_pair(t, "K", 10);
        ASSERT_EQ(i4reindex_check(-1, 100000), 0);
        EXPECT_TRUE(reindex_state.populate_pending);
        // A sort whose keys pass the dictionary's limit needs its storage: the populate starts.
        RebuildJob job(-1, kSortDictionaryMost + 1);
        i4job_key_length(job, 10);
        ASSERT_EQ(i4scratch_plan(job), 0);
        ASSERT_EQ(sort_state.planned_runs > 0, c.spills);
        for (int32_t i = 0; i < kSortDictionaryMost; ++i) {
            const std::string key = "K" + std::to_string(1000000 + i) + "xy";
            ASSERT_EQ(s4put(key.data(), &i), 0);
        }
        EXPECT_TRUE(reindex_state.populate_pending);
        const int32_t last = kSortDictionaryMost;
        ASSERT_EQ(s4put("a new key.", &last), 0);
        int32_t distinct = 0;
        ASSERT_EQ(s4count_distinct(&distinct), 0);  // every item has its key number by now
        EXPECT_EQ(distinct, kSortDictionaryMost + 1);
        EXPECT_FALSE(reindex_state.populate_pending);
        s4free();
        i4scratch_give_back();
        os::set_physical_memory(0);
    }
}
