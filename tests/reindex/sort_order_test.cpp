// The sort delivers exactly a stable sort by key bytes, in memory and merged from spool runs.
#include <set>

#include "engine/file/platform.h"
#include "sort_fixture.h"

namespace {

struct OrderCase {
    const char* name;
    int16_t key_length;
    int32_t arena;
    // The count is capacity_share x (the largest in-memory count) + extra.
    int32_t capacity_share;
    int32_t extra;
    int32_t distinct;  // distinct keys among the items
    bool spills;
};

const OrderCase kOrderCases[] = {
    {"none", 10, 4096, 0, 0, 8, false},
    {"one", 10, 4096, 0, 1, 8, false},
    {"one long key", 338, 4096, 0, 1, 8, false},
    {"in memory, few keys", 6, 4096, 0, 150, 5, false},
    {"in memory, all equal", 3, 4096, 0, 300, 1, false},
    {"exactly the capacity", 10, 4096, 1, 0, 20, false},
    {"capacity plus one", 10, 4096, 1, 1, 20, true},
    {"one-byte keys, capacity plus one", 1, 2048, 1, 1, 6, true},
    {"three runs", 12, 4096, 3, 0, 40, true},
    {"many runs, many equal keys", 4, 8192, 40, 7, 3, true},
    {"many runs, all keys equal", 2, 4096, 25, 0, 1, true},
    {"long keys spilled", 338, 16384, 4, 3, 6, true},
    {"mid keys, distinct", 100, 8192, 6, 5, 100000, true},
};

class SortOrderTest : public SortTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(SortOrderTest, DeliversTheStableOrderOfKeyBytes) {
    const OrderCase& c = GetParam();
    give_arena(c.arena);
    const int32_t count = c.capacity_share * in_memory_capacity(c.key_length) + c.extra;
    const int32_t before = m4avail();
    std::vector<SortItem> items =
        random_items(count, c.key_length, c.distinct, kEdgeBytes, uint32_t(count * 31 + 7));

    os::clear_faults();  // counts the system calls of this sort alone
    int16_t layout = s4init(count, c.key_length, 4);
    if (c.spills)
        ASSERT_GE(layout, 2);
    else
        ASSERT_EQ(layout, 0);
    const int32_t per_run = sort_state.capacity;
    ASSERT_EQ(put_all(items), 0);
    std::vector<SortItem> out;
    ASSERT_EQ(get_all(c.key_length, out), 0);

    EXPECT_EQ(out, reference_order(items));
    // Each run goes out with one write; nothing is spooled when everything fits.
    const int runs = c.spills ? (count + per_run - 1) / per_run : 0;
    EXPECT_EQ(os::calls(os::Op::write), runs);
    EXPECT_EQ(os::calls(os::Op::create), c.spills ? 1 : 0);
    // Finished: the spool file is gone, the memory is back, and the sort gives nothing more.
    EXPECT_TRUE(spool_files().empty());
    EXPECT_EQ(m4avail(), before);
    const char* p = "x";
    EXPECT_EQ(s4get(&p), 0);
    EXPECT_EQ(p, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, SortOrderTest, ::testing::ValuesIn(kOrderCases), CaseName());

// Every key length from 1 to 338, in memory and spilled into several runs.
TEST_F(SortTest, EveryKeyLengthInMemoryAndSpilled) {
    give_arena(4096);
    for (int16_t key_length = 1; key_length <= 338; ++key_length) {
        const int32_t capacity = in_memory_capacity(key_length);
        for (int32_t count : {capacity / 2 + 1, 3 * capacity + 2}) {
            std::vector<SortItem> items =
                random_items(count, key_length, 1 + count / 3, kEdgeBytes, uint32_t(key_length));
            int16_t layout = s4init(count, key_length, 4);
            ASSERT_GE(layout, count > capacity ? 2 : 0) << key_length;
            ASSERT_EQ(put_all(items), 0) << key_length;
            std::vector<SortItem> out;
            ASSERT_EQ(get_all(key_length, out), 0) << key_length;
            ASSERT_EQ(out, reference_order(items)) << "key length " << key_length;
            ASSERT_TRUE(spool_files().empty());
        }
    }
}

// The distinct keys are counted in a delivery of their own, after which the delivery starts
// again from the first item and gives every item in order: in memory, and merged from runs
// (also runs that run out at different times, and a key length past the comparison's 8 bytes).
TEST_F(SortTest, DistinctKeysAreCountedBeforeTheDelivery) {
    give_arena(4096);
    for (int16_t key_length : {3, 30}) {
        const int32_t capacity = in_memory_capacity(key_length);
        for (int32_t count : {0, 1, capacity / 2, 5 * capacity + 3}) {
            SCOPED_TRACE(std::to_string(key_length) + " bytes, " + std::to_string(count));
            std::vector<SortItem> items =
                random_items(count, key_length, 1 + count / 4, kEdgeBytes, uint32_t(count));
            std::vector<SortItem> order = reference_order(items);
            int32_t expected = 0;
            for (size_t i = 0; i < order.size(); ++i)
                expected += i == 0 || order[i].key != order[i - 1].key ? 1 : 0;
            const int16_t runs = s4init(count, key_length, 4);
            ASSERT_GE(runs, 0);
            EXPECT_EQ(runs > 0, count > capacity);
            ASSERT_EQ(put_all(items), 0);
            int32_t distinct = -1;
            ASSERT_EQ(s4count_distinct(&distinct), 0);
            EXPECT_EQ(distinct, expected);
            std::vector<SortItem> out;
            ASSERT_EQ(get_all(key_length, out), 0);
            EXPECT_EQ(out, order);
            EXPECT_TRUE(spool_files().empty());
        }
    }
}

// Keys that differ in a single byte, anywhere from the first to the last, so that every
// position of a long key decides the order somewhere; in memory and merged.
TEST_F(SortTest, KeysThatDifferInOneByteOnly) {
    give_arena(8192);
    for (int16_t key_length : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 15, 16, 17, 23, 100, 337, 338}) {
        SCOPED_TRACE(key_length);
        const int32_t capacity = in_memory_capacity(key_length);
        for (int32_t count : {capacity, 3 * capacity + 2}) {
            std::mt19937 rng(uint32_t(key_length * 1000 + count));
            std::vector<SortItem> items(static_cast<size_t>(count));
            for (SortItem& item : items) {
                item.key.assign(static_cast<size_t>(key_length), 0x80);
                item.key[rng() % item.key.size()] = kEdgeBytes[rng() % kEdgeBytes.size()];
                item.recno = int32_t(rng() & 0x7FFFFFFF);
            }
            ASSERT_GE(s4init(count, key_length, 4), count > capacity ? 2 : 0);
            ASSERT_EQ(put_all(items), 0);
            std::vector<SortItem> out;
            ASSERT_EQ(get_all(key_length, out), 0);
            ASSERT_EQ(out, reference_order(items)) << count;
        }
    }
}

// Exactly as many items as the spilled layout holds: every run full, the last one too.
TEST_F(SortTest, EveryRunOfTheLayoutFull) {
    give_arena(4096);
    for (int16_t key_length : {1, 10, 338}) {
        SCOPED_TRACE(key_length);
        const int32_t announced = 5 * in_memory_capacity(key_length) + 1;
        const int16_t runs = s4init(announced, key_length, 4);
        ASSERT_GE(runs, 2);
        const int32_t count = runs * sort_state.capacity;
        std::vector<SortItem> items =
            random_items(count, key_length, 1 + count / 4, kEdgeBytes, uint32_t(key_length));
        os::clear_faults();
        ASSERT_EQ(put_all(items), 0);
        std::vector<SortItem> out;
        ASSERT_EQ(get_all(key_length, out), 0);
        EXPECT_EQ(out, reference_order(items));
        EXPECT_EQ(os::calls(os::Op::write), runs);
        EXPECT_TRUE(spool_files().empty());
    }
}

// Fewer items than announced: a spilling layout that ends up with one batch sorts in memory.
TEST_F(SortTest, FewerItemsThanAnnouncedStayInMemory) {
    give_arena(4096);
    const int32_t capacity = in_memory_capacity(8);
    ASSERT_GE(s4init(4 * capacity, 8, 4), 2);
    std::vector<SortItem> items = random_items(sort_state.capacity, 8, 10, kEdgeBytes, 5);
    os::clear_faults();
    ASSERT_EQ(put_all(items), 0);
    std::vector<SortItem> out;
    ASSERT_EQ(get_all(8, out), 0);
    EXPECT_EQ(out, reference_order(items));
    EXPECT_EQ(os::calls(os::Op::create), 0);
}

// Fewer runs than laid out for: the merge shares the storage among the runs written.
TEST_F(SortTest, FewerRunsThanAnnouncedShareTheStorage) {
    give_arena(4096);
    const int32_t capacity = in_memory_capacity(8);
    const int16_t planned = s4init(12 * capacity, 8, 4);
    ASSERT_GT(planned, 3);
    const int32_t per_run = sort_state.capacity;
    std::vector<SortItem> items = random_items(2 * per_run + 3, 8, 10, kEdgeBytes, 6);
    ASSERT_EQ(put_all(items), 0);
    const char* first = nullptr;
    ASSERT_EQ(s4get(&first), 0);
    EXPECT_EQ(sort_state.planned_runs, 3);
    EXPECT_EQ(sort_state.items_per_buffer, per_run * 12 / 3 / 12);
    EXPECT_EQ(sort_state.buffer_bytes, sort_state.items_per_buffer * 12);
    std::vector<SortItem> out;
    out.push_back({{first, first + 8}, 0});
    std::memcpy(&out[0].recno, first + 8, 4);
    ASSERT_EQ(get_all(8, out), 0);
    EXPECT_EQ(out, reference_order(items));
}

// The spool file holds the runs back to back, each sorted, in the item layout: key bytes,
// then the record number in little-endian order.
TEST_F(SortTest, SpoolFileHoldsSortedRunsBackToBack) {
    give_arena(2048);
    items_in_storage();  // seven keys in record order would stay in the dictionary, unspilled
    const int32_t count = 3 * in_memory_capacity(5) + 1;
    std::vector<SortItem> items = random_items(count, 5, 7, kEdgeBytes, 11);
    for (size_t i = 0; i < items.size(); ++i)
        items[i].recno = int32_t(0x01020304 + i);
    ASSERT_GE(s4init(count, 5, 4), 2);
    ASSERT_EQ(put_all(items), 0);
    const char* first = nullptr;
    ASSERT_EQ(s4get(&first), 0);  // the last run is written, the merge begins
    ASSERT_GE(sort_state.spool, 0);

    std::vector<unsigned char> file = spool_bytes();
    ASSERT_EQ(file.size(), items.size() * 9);
    const size_t per_run = size_t(sort_state.capacity);
    for (size_t start = 0; start < items.size(); start += per_run) {
        size_t end = std::min(items.size(), start + per_run);
        std::vector<SortItem> run =
            reference_order({items.begin() + long(start), items.begin() + long(end)});
        for (size_t i = start; i < end; ++i) {
            const unsigned char* p = file.data() + i * 9;
            const SortItem& want = run[i - start];
            ASSERT_TRUE(std::equal(want.key.begin(), want.key.end(), p)) << i;
            const uint32_t r = uint32_t(want.recno);
            const unsigned char le[4] = {uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16),
                                         uint8_t(r >> 24)};
            ASSERT_EQ(std::memcmp(p + 5, le, 4), 0) << i;
        }
    }
    s4free();
    EXPECT_TRUE(spool_files().empty());
}

// Runs of more than a megabyte go out gathered through a buffer of their own (or merged into it
// from the ascending stretches of their keys, or as they lie where their keys came in order): the
// spool holds each run sorted, back to back, written in the same 65520-byte pieces as a run moved
// in place; a short write there fails the sort once and frees it.
TEST_F(SortTest, LargeRunsGoOutGatheredInTheSamePieces) {
    give_arena(2 << 20);
    constexpr int16_t kKey = 8;
    const int32_t count = 3 * in_memory_capacity(kKey) + 7;
    const auto by_key = [](const SortItem& a, const SortItem& b) { return a.key < b.key; };
    for (const int stretches : {0, 1, 7})
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<SortItem> items = random_items(count, kKey, count / 3, kEdgeBytes, 5);
            // Keys at random, in order, or ascending in stretches shorter than a run.
            for (int p = 0; p < stretches; ++p)
                std::stable_sort(
                    items.begin() + std::ptrdiff_t(items.size() * size_t(p) / size_t(stretches)),
                    items.begin() +
                        std::ptrdiff_t(items.size() * size_t(p + 1) / size_t(stretches)),
                    by_key);
            const bool failing = pass == 1;
            SCOPED_TRACE(std::to_string(stretches) + " stretches, " +
                         (failing ? "a short write" : "every write whole"));
            const int16_t runs = s4init(count, kKey, 4);
            ASSERT_GE(runs, 2);
            const size_t per_run = size_t(sort_state.capacity), item = kKey + 4;
            ASSERT_GT(per_run * item, size_t(1) << 20);
            os::clear_faults();
            if (failing) os::inject(os::Op::write, 20, os::Fault::short_count);
            int16_t put = 0;
            const std::string err = reported([&] { put = put_all(items); });
            if (failing) {
                EXPECT_EQ(put, -1);
                EXPECT_EQ(error_state.last_error, 160) << err;
                EXPECT_EQ(sort_state.planned_runs, -1);
                EXPECT_EQ(sort_state.spool, -1);
                continue;
            }
            ASSERT_EQ(put, 0);
            const char* first = nullptr;
            ASSERT_EQ(s4get(&first), 0);  // the last run is written, the merge begins
            size_t writes = 0;
            for (size_t start = 0; start < items.size(); start += per_run)
                writes += (std::min(per_run, items.size() - start) * item + 65519) / 65520;
            EXPECT_EQ(size_t(os::calls(os::Op::write)), writes);
            const std::vector<unsigned char> file = spool_bytes();
            ASSERT_EQ(file.size(), items.size() * item);
            for (size_t start = 0; start < items.size(); start += per_run) {
                const size_t end = std::min(items.size(), start + per_run);
                const std::vector<SortItem> run =
                    reference_order({items.begin() + long(start), items.begin() + long(end)});
                for (size_t i = start; i < end; ++i) {
                    const unsigned char* p = file.data() + i * item;
                    ASSERT_TRUE(std::equal(run[i - start].key.begin(), run[i - start].key.end(), p))
                        << i;
                    int32_t recno = 0;
                    std::memcpy(&recno, p + kKey, 4);
                    ASSERT_EQ(recno, run[i - start].recno) << i;
                }
            }
            std::vector<SortItem> out;
            out.push_back({std::vector<unsigned char>(first, first + kKey), 0});
            std::memcpy(&out[0].recno, first + kKey, 4);
            ASSERT_EQ(get_all(kKey, out), 0);
            EXPECT_TRUE(out == reference_order(items));
            s4free();
        }
    EXPECT_TRUE(spool_files().empty());
}

// The in-memory sort on its own: ascending, equal keys by their place in storage.
TEST_F(SortTest, PointerSortOrdersByKeyThenStoragePlace) {
    give_arena(4096);
    items_in_storage();
    for (uint32_t seed = 0; seed < 200; ++seed) {
        const int32_t n = int32_t(seed % 40);
        ASSERT_EQ(s4init(n, 2, 4), 0);
        std::mt19937 rng(seed);
        std::vector<SortItem> items = random_items(n, 2, 1 + int32_t(rng() % 6), kEdgeBytes, seed);
        ASSERT_EQ(put_all(items), 0);
        // A shuffled pointer order must not matter.
        std::shuffle(sort_state.pointers, sort_state.pointers + n, rng);
        s4sort_ptrs(sort_state.pointers, n, 2);
        for (int32_t i = 0; i + 1 < n; ++i)
            ASSERT_FALSE(s4greater(i, i + 1)) << seed;
        for (int32_t i = 0; i + 1 < n; ++i) {
            const char* a = sort_state.storage + sort_state.pointers[i];
            const char* b = sort_state.storage + sort_state.pointers[i + 1];
            if (std::memcmp(a, b, 2) == 0) {
                ASSERT_LT(a, b);
            }
        }
        // The sentinel behind the last item is above every key.
        EXPECT_EQ(uint8_t(sort_state.storage[sort_state.pointers[n]]), 0xFF);
        s4free();
    }
}

// Every way of the in-memory sort, each forced (the pieces also in merged blocks and with
// little or no room for their radix sort, few keys counted out), gives one and the same order
// on inputs full of equal keys, keys equal but for their last bytes, and 0x00/0xFF bytes;
// without memory s4sort_ptrs falls back to the pieces or the quicksort silently.
TEST_F(SortTest, PieceSortAndQuicksortGiveTheSameOrder) {
    give_arena(1 << 21);
    items_in_storage();
    const int16_t key_lengths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 30, 100, 338};
    for (int16_t key_length : key_lengths) {
        for (uint32_t variant = 0; variant < 6; ++variant) {
            const uint32_t seed = uint32_t(key_length) * 16 + variant;
            std::mt19937 rng(seed);
            const int32_t n = variant == 0 ? kSortPieceMinimum : 1 + int32_t(rng() % 3000);
            const int32_t distinct = variant % 3 == 0 ? 1 : variant % 3 == 1 ? 4 : 200;
            const std::vector<unsigned char> zero_ff = {0x00, 0xFF};
            std::vector<SortItem> items =
                random_items(n, key_length, distinct, variant < 3 ? kEdgeBytes : zero_ff, seed);
            if (variant >= 4) {  // all alike but the last byte
                for (SortItem& item : items)
                    std::fill(item.key.begin(), item.key.end() - 1, 0xFF);
            }
            SCOPED_TRACE("key length " + std::to_string(key_length) + ", " + std::to_string(n) +
                         " items, variant " + std::to_string(variant));
            ASSERT_EQ(s4init(n, key_length, 4), 0);
            ASSERT_EQ(put_all(items), 0);
            SortPos* const pointers = sort_state.pointers;
            const std::vector<SortPos> laid_out(pointers, pointers + n);
            std::shuffle(pointers, pointers + n, rng);  // the sort must not depend on it
            const std::vector<SortPos> shuffled(pointers, pointers + n);

            s4quick_sort(pointers, n, key_length);
            const std::vector<SortPos> quick(pointers, pointers + n);
            std::copy(shuffled.begin(), shuffled.end(), pointers);
            ASSERT_TRUE(s4piece_sort(pointers, n, key_length));
            const std::vector<SortPos> pieces(pointers, pointers + n);
            ASSERT_EQ(pieces, quick);
            // In blocks that are merged: two, three and the most blocks; more are refused.
            for (int32_t blocks : {2, 3, kSortPieceBlocks, kSortPieceBlocks + 1}) {
                const int32_t block = (n + blocks - 1) / blocks;
                std::copy(shuffled.begin(), shuffled.end(), pointers);
                if (blocks > kSortPieceBlocks) {
                    ASSERT_FALSE(s4piece_sort(pointers, n, key_length, block - 1));
                    ASSERT_EQ(std::vector<SortPos>(pointers, pointers + n), shuffled);
                    continue;
                }
                ASSERT_TRUE(s4piece_sort(pointers, n, key_length, block));
                ASSERT_EQ(std::vector<SortPos>(pointers, pointers + n), quick) << blocks;
            }

            // In storage order and in blocks: in ranges of the leading bytes where they differ
            // (as many as they take), else the blocks merged as above.
            for (int32_t blocks : {2, 3, kSortPieceBlocks, 2 * kSortPieceBlocks}) {
                const int32_t block = (n + blocks - 1) / blocks;
                std::copy(laid_out.begin(), laid_out.end(), pointers);
                if (s4piece_sort(pointers, n, key_length, block))
                    ASSERT_EQ(std::vector<SortPos>(pointers, pointers + n), quick) << blocks;
                else
                    ASSERT_EQ(std::vector<SortPos>(pointers, pointers + n), laid_out) << blocks;
            }
            // A room for the radix sort smaller than the batch (the top level by comparison, the
            // groups that fit by radix), and none at all (its memory refused).
            std::copy(shuffled.begin(), shuffled.end(), pointers);
            ASSERT_TRUE(s4piece_sort(pointers, n, key_length, n, n / 4));
            ASSERT_EQ(std::vector<SortPos>(pointers, pointers + n), quick);
            std::copy(shuffled.begin(), shuffled.end(), pointers);
            os::inject(os::Op::alloc, 1, os::Fault::fail);
            ASSERT_TRUE(s4piece_sort(pointers, n, key_length));
            os::clear_faults();
            ASSERT_EQ(std::vector<SortPos>(pointers, pointers + n), quick);
            // In storage order, as the sort hands them over: the pieces start from there, and
            // few distinct keys are counted out (more are refused, the pointers untouched, as
            // are pointers out of storage order).
            std::copy(laid_out.begin(), laid_out.end(), pointers);
            ASSERT_TRUE(s4piece_sort(pointers, n, key_length));
            ASSERT_EQ(std::vector<SortPos>(pointers, pointers + n), quick);
            std::set<std::vector<unsigned char>> keys;
            for (const SortItem& item : items)
                keys.insert(item.key);
            const bool few =
                int32_t(keys.size()) <= std::min(kSortDistinctMost, n / kSortDistinctShare);
            std::copy(laid_out.begin(), laid_out.end(), pointers);
            ASSERT_EQ(s4distinct_sort(pointers, n, key_length), few);
            ASSERT_EQ(std::vector<SortPos>(pointers, pointers + n), few ? quick : laid_out);
            std::copy(shuffled.begin(), shuffled.end(), pointers);
            ASSERT_FALSE(s4distinct_sort(pointers, n, key_length));
            ASSERT_EQ(std::vector<SortPos>(pointers, pointers + n), shuffled);

            // The order itself: key bytes, then the place in storage.
            for (int32_t i = 0; i + 1 < n; ++i) {
                const int c =
                    std::memcmp(sort_state.storage + quick[size_t(i)],
                                sort_state.storage + quick[size_t(i) + 1], size_t(key_length));
                ASSERT_TRUE(c < 0 || (c == 0 && quick[size_t(i)] < quick[size_t(i) + 1])) << i;
            }

            // The sort itself, from either order, with all its memory, without the first piece
            // of it, and without any.
            for (const std::vector<SortPos>* input : {&shuffled, &laid_out}) {
                for (int refused : {-1, 1, 0}) {
                    std::copy(input->begin(), input->end(), pointers);
                    os::clear_faults();
                    if (refused >= 0) os::inject(os::Op::alloc, refused, os::Fault::fail);
                    const std::string report =
                        reported([&] { s4sort_ptrs(pointers, n, key_length); });
                    os::clear_faults();
                    EXPECT_EQ(report, "");
                    ASSERT_EQ(std::vector<SortPos>(pointers, pointers + n), quick) << refused;
                    EXPECT_EQ(uint8_t(sort_state.storage[pointers[n]]), 0xFF);
                }
            }
            s4free();
        }
    }
}

// Asked to, each way of the in-memory sort counts the distinct keys as it orders them: the
// pieces to every depth of the key (groups equal to the end of the key, and groups split further),
// in ranges of the leading bytes (also where these take two values only, so that the ranges
// reach four bytes deep), and few keys counted out; blocks that are merged may share
// keys and leave the count to a delivery of its own (-1). Through s4count_distinct the count is
// the same, and the delivery after it gives every item in order.
TEST_F(SortTest, EachWayOfTheSortCountsTheDistinctKeys) {
    give_arena(1 << 21);
    items_in_storage();
    struct Case {
        const char* way;
        int16_t key_length;
        int32_t n;
        int32_t distinct;         // keys drawn from this many
        int32_t block;            // the pieces' block; 0: few keys counted out
        bool alike;               // all alike but the last byte
        bool counted;             // the way tells the count
        bool two_values = false;  // the keys' bytes are '0' and '1' only
    };
    const Case cases[] = {
        {"pieces, 3 bytes", 3, 3000, 1000, kSortPieceBlock, false, true},
        {"pieces, 8 bytes, all distinct", 8, 3000, 3000, kSortPieceBlock, false, true},
        {"pieces, 9 bytes", 9, 3000, 200, kSortPieceBlock, false, true},
        {"pieces, 30 bytes alike but the last", 30, 3000, 300, kSortPieceBlock, true, true},
        {"pieces, 338 bytes", 338, 1000, 100, kSortPieceBlock, false, true},
        {"ranges of leading bytes", 17, 3000, 500, 1000, false, true},
        {"ranges of leading bytes of two values", 8, 3000, 2000, 1000, false, true, true},
        {"merged blocks", 9, 3000, 500, 1500, true, false},
        {"few keys counted out", 30, 3000, 40, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        const std::vector<unsigned char> two = {'0', '1'};
        std::vector<SortItem> items =
            random_items(c.n, c.key_length, c.distinct, c.two_values ? two : kEdgeBytes,
                         uint32_t(c.n + c.key_length));
        if (c.alike) {
            for (SortItem& item : items)
                std::fill(item.key.begin(), item.key.end() - 1, 0x41);
        }
        const std::vector<SortItem> order = reference_order(items);
        int32_t expected = 0;
        for (size_t i = 0; i < order.size(); ++i)
            expected += i == 0 || order[i].key != order[i - 1].key ? 1 : 0;

        ASSERT_EQ(s4init(c.n, c.key_length, 4), 0);
        ASSERT_EQ(put_all(items), 0);
        SortPos* const pointers = sort_state.pointers;
        sort_state.counting = true;
        sort_state.sorted_distinct = -1;
        if (c.block == 0)
            ASSERT_TRUE(s4distinct_sort(pointers, c.n, c.key_length));
        else
            ASSERT_TRUE(s4piece_sort(pointers, c.n, c.key_length, c.block));
        sort_state.counting = false;
        EXPECT_EQ(sort_state.sorted_distinct, c.counted ? expected : -1);
        s4free();

        ASSERT_EQ(s4init(c.n, c.key_length, 4), 0);
        ASSERT_EQ(put_all(items), 0);
        int32_t distinct = -1;
        ASSERT_EQ(s4count_distinct(&distinct), 0);
        EXPECT_EQ(distinct, expected);
        std::vector<SortItem> out;
        ASSERT_EQ(get_all(c.key_length, out), 0);
        EXPECT_TRUE(out == order);
    }
}

// The pieces pack the leading bytes of the keys into one number of only the bits that vary in
// the batch (with each item's rank beside it where both fit): a numeric field's text, keys of
// digits, keys that vary in one byte only (the last, byte 8 or byte 9), keys alike, bits that
// vary apart within a byte, more varying bits than the number holds (the rest sorted group by
// group), keys of any bytes whose number and ranks just fit, and keys whose first eight bytes vary
// in nearly every bit within the first items while their last bit and later bytes vary only
// further on. Each gives the order of key
// bytes, then places in storage, and the count of distinct keys, from storage order and from
// another, with room for the radix sort and without.
TEST_F(SortTest, PackedLeadingBytesKeepTheOrderAndTheCount) {
    give_arena(1 << 21);
    items_in_storage();
    const std::vector<unsigned char> digits = {' ', '-', '.', '0', '1', '2', '3',
                                               '4', '5', '6', '7', '8', '9'};
    const std::vector<unsigned char> apart = {0x01, 0x80};  // varying bits 0 and 7 only
    std::vector<unsigned char> any(256);
    for (int v = 0; v < 256; ++v)
        any[size_t(v)] = static_cast<unsigned char>(v);
    struct Case {
        const char* name;
        int16_t key_length;
        int32_t distinct;
        const std::vector<unsigned char>* symbols;
        int32_t only;          // >= 0: every other byte the same in all keys
        bool late = false;     // bytes after the eighth, and bit 7 of the first, vary only after
                               // the first 100 items
        bool amounts = false;  // the text of amounts with two decimals, right-aligned
        int32_t n = 3000;
    };
    const Case cases[] = {
        {"amounts, 12 bytes", 12, 3000, &digits, -1, false, true},
        {"amounts, 12 bytes, ties", 12, 200, &digits, -1, false, true},
        {"digits, 9 bytes", 9, 2500, &digits, -1},
        {"digits, 12 bytes, nearly all distinct", 12, 3000, &digits, -1},
        {"digits, 12 bytes, ties", 12, 300, &digits, -1},
        {"digits, 16 bytes", 16, 3000, &digits, -1},
        {"digits, 17 bytes", 17, 3000, &digits, -1},
        {"only the last byte, 12 bytes", 12, 200, &any, 11},
        {"only the last byte, 17 bytes", 17, 200, &any, 16},
        {"only byte 8", 12, 200, &any, 8},
        {"only byte 9", 12, 200, &any, 9},
        {"all alike", 12, 1, &digits, -1},
        {"bits apart, 16 bytes", 16, 3000, &apart, -1},
        {"more varying bits than the number holds", 14, 3000, &any, -1},
        {"any bytes, the rest varying late", 12, 3000, &any, -1, true},
        {"any bytes, 7 of them, few items", 7, 256, &any, -1, false, false, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t n = c.n;
        std::vector<SortItem> items =
            random_items(n, c.key_length, c.distinct, *c.symbols, uint32_t(c.key_length) * 7 + 1);
        for (size_t i = 0; i < items.size(); ++i) {
            std::vector<unsigned char>& key = items[i].key;
            for (int32_t b = 0; c.only >= 0 && b < c.key_length; ++b)
                if (b != c.only) key[size_t(b)] = '7';
            if (c.late && i < 100) {
                std::fill(key.begin() + 8, key.end(), 'x');
                key[0] &= 0x7F;  // and the first byte's top bit varies late too
            }
            if (c.amounts) {
                // One amount for each of the drawn keys, so that they repeat as those do.
                uint32_t h = 0;
                for (unsigned char b : key)
                    h = h * 131 + b;
                const int32_t cents = int32_t(h % 200000001u) - 100000000;
                char text[16];
                std::snprintf(text, sizeof text, "%12.2f", cents / 100.0);
                std::memcpy(key.data(), text, 12);
            }
        }
        const std::vector<SortItem> order = reference_order(items);
        int32_t expected = 0;
        for (size_t i = 0; i < order.size(); ++i)
            expected += i == 0 || order[i].key != order[i - 1].key ? 1 : 0;
        for (const bool shuffled : {false, true})
            for (int32_t room : {n, n / 8}) {
                SCOPED_TRACE("room " + std::to_string(room) + (shuffled ? ", shuffled" : ""));
                ASSERT_EQ(s4init(n, c.key_length, 4), 0);
                ASSERT_EQ(put_all(items), 0);
                SortPos* const pointers = sort_state.pointers;
                if (shuffled) {
                    std::mt19937 rng{uint32_t(n)};
                    std::shuffle(pointers, pointers + n, rng);
                }
                sort_state.counting = true;
                sort_state.sorted_distinct = -1;
                ASSERT_TRUE(s4piece_sort(pointers, n, c.key_length, kSortPieceBlock, room));
                sort_state.counting = false;
                EXPECT_EQ(sort_state.sorted_distinct, expected);
                for (int32_t i = 0; i < n; ++i) {
                    int32_t recno;
                    std::memcpy(&recno, sort_state.storage + pointers[i] + c.key_length, 4);
                    ASSERT_EQ(recno, order[size_t(i)].recno) << i;
                }
                s4free();
            }
    }
}

// Batches with few distinct keys are counted out up to the limit (one distinct key in
// kSortDistinctShare items, at most kSortDistinctMost); one key more and they go to the pieces.
// Both give the order of key bytes, then places in storage.
TEST_F(SortTest, FewDistinctKeysAreCountedOutUpToTheLimit) {
    give_arena(1 << 22);
    items_in_storage();
    struct Case {
        int32_t n;
        int16_t key_length;
        int32_t distinct;
        bool counted;
    };
    const int32_t most = kSortDistinctMost * kSortDistinctShare;
    const Case cases[] = {
        {4096, 5, 128, true},
        {4096, 5, 129, false},
        {4095, 9, 127, true},
        {4095, 9, 128, false},
        {kSortPieceMinimum, 1, 8, true},
        {most, 3, kSortDistinctMost, true},
        {most, 3, kSortDistinctMost + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " items, " + std::to_string(c.distinct) + " keys");
        // Key v (every one of 0 to distinct - 1 occurs) in the last four bytes, 0xFF before them.
        std::vector<SortItem> items(size_t(c.n));
        for (int32_t i = 0; i < c.n; ++i) {
            uint32_t v = uint32_t(int64_t{i} * 7919 % c.distinct);
            items[size_t(i)].key.assign(size_t(c.key_length), 0xFF);
            for (int b = c.key_length - 1; b >= 0 && b >= c.key_length - 4; --b, v >>= 8)
                items[size_t(i)].key[size_t(b)] = uint8_t(v);
            items[size_t(i)].recno = i + 1;
        }
        ASSERT_EQ(s4init(c.n, c.key_length, 4), 0);
        ASSERT_EQ(put_all(items), 0);
        SortPos* const pointers = sort_state.pointers;
        const std::vector<SortPos> laid_out(pointers, pointers + c.n);
        // Every item once, by key bytes, then by place in storage.
        const auto in_order = [&] {
            std::vector<SortPos> sorted(pointers, pointers + c.n);
            std::sort(sorted.begin(), sorted.end());
            if (sorted != laid_out) return false;
            for (int32_t i = 0; i + 1 < c.n; ++i) {
                const int r =
                    std::memcmp(sort_state.storage + pointers[i],
                                sort_state.storage + pointers[i + 1], size_t(c.key_length));
                if (r > 0 || (r == 0 && pointers[i] > pointers[i + 1])) return false;
            }
            return true;
        };
        ASSERT_EQ(s4distinct_sort(pointers, c.n, c.key_length), c.counted);
        if (c.counted)
            ASSERT_TRUE(in_order());
        else
            ASSERT_EQ(std::vector<SortPos>(pointers, pointers + c.n), laid_out);
        std::copy(laid_out.begin(), laid_out.end(), pointers);
        s4sort_ptrs(pointers, c.n, c.key_length);
        ASSERT_TRUE(in_order());
        s4free();
    }
}

}  // namespace

namespace {

// The layout in the engine's arena of 64512 bytes: in memory while it fits, else the fewest
// runs from 2 to 300, else nothing.
TEST_F(SortTest, LayoutInTheEngineArena) {
    struct Case {
        int32_t count;
        int16_t key_length;
        int16_t result;
    };
    const Case cases[] = {
        {0, 10, 0},         {3581, 10, 0},     {3582, 10, 2},     {100000, 10, 29},
        {994200, 10, 300},  {994201, 10, -2},  {596, 100, 0},     {597, 100, 2},
        {165300, 100, 300}, {165301, 100, -2}, {1000000, 10, -2},
    };
    ASSERT_EQ(m4avail(), 64512);
    char* base = core_state.arena.base;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const int16_t k = s4init(c.count, c.key_length, 4);
        EXPECT_EQ(k, c.result);
        if (k >= 0) {
            // Pointers and run descriptors start on 16-byte bounds, the storage right behind.
            const SortState& s = sort_state;
            EXPECT_EQ(reinterpret_cast<char*>(s.pointers), base + 16);
            const char* runs = reinterpret_cast<const char*>(s.runs);
            EXPECT_EQ((runs - base) % 16, 0);
            EXPECT_LE(runs - reinterpret_cast<char*>(s.pointers), 4 * (s.capacity + 1) + 16);
            EXPECT_EQ(s.storage, runs + 16 * k);
            EXPECT_EQ(m4avail(),
                      64512 - (s.storage + (s.capacity + 1) * (c.key_length + 4) - base));
            EXPECT_EQ(s.capacity, k == 0 ? c.count : (c.count + k - 1) / k);
            // One run fewer does not fit.
            if (k > 2) {
                ArenaState fresh{base, 64512, 64512, 64512};
                m4restore(&fresh);
                EXPECT_EQ(s4alloc(int16_t(k - 1), c.count, int16_t(c.key_length + 4)), -1);
            }
        }
        s4free();
        EXPECT_EQ(m4avail(), 64512);
    }
}

}  // namespace

namespace {

// FNV-1a over bytes, to pin whole spool files and delivery sequences in a line each.
uint64_t fnv1a(const unsigned char* p, size_t n, uint64_t h = 14695981039346656037ull) {
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// The spool file and the delivered sequence of fixed inputs, up to 300 runs, as recorded from
// the merge that scanned every run for each item: a faster merge must give the same bytes.
TEST_F(SortTest, SpoolBytesAndDeliveryMatchTheRecordedOnes) {
    struct Case {
        int16_t key_length;
        int32_t arena;
        int32_t count;
        int32_t distinct;
        int16_t runs;
        uint64_t spool_hash, delivery_hash;
    };
    const Case cases[] = {
        {1, 4096, 3000, 3, 7, 0x27387d262a7c2a23ull, 0xef1c7db45b98ca95ull},
        {2, 9728, 146000, 50, 282, 0x72c543495d1cd75aull, 0xeda8bf22ef2332d2ull},
        {10, 16384, 80000, 5000, 98, 0x1e9778086c405b77ull, 0x0a47a2d64d27db8bull},
        {30, 16384, 40000, 1000, 104, 0xe7504e9bbfbd7969ull, 0x31d8e71b926bfc4dull},
        {100, 64512, 30000, 100000, 52, 0x7c84e60814c161beull, 0xcdae762d142ca2f6ull},
        {338, 64512, 3000, 40, 17, 0x7b55dfba32466c32ull, 0xb21294125adca89aull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key_length);
        engine_reset();
        ASSERT_EQ(d4init(), 0);
        give_arena(c.arena);
        std::vector<SortItem> items =
            random_items(c.count, c.key_length, c.distinct, kEdgeBytes, uint32_t(c.count));
        ASSERT_EQ(s4init(c.count, c.key_length, 4), c.runs);
        ASSERT_EQ(put_all(items), 0);
        const char* p = nullptr;
        ASSERT_EQ(s4get(&p), 0);
        const std::vector<unsigned char> spool = spool_bytes();
        ASSERT_EQ(spool.size(), size_t(c.count) * size_t(c.key_length + 4));
        const uint64_t spool_hash = fnv1a(spool.data(), spool.size());
        uint64_t delivery_hash = 14695981039346656037ull;
        int32_t delivered = 0;
        while (p != nullptr) {
            delivery_hash = fnv1a(reinterpret_cast<const unsigned char*>(p),
                                  size_t(c.key_length + 4), delivery_hash);
            ++delivered;
            ASSERT_EQ(s4get(&p), 0);
        }
        EXPECT_EQ(delivered, c.count);
        EXPECT_EQ(spool_hash, c.spool_hash);
        EXPECT_EQ(delivery_hash, c.delivery_hash);
    }
}

}  // namespace
