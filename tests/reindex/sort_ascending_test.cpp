// Keys that arrive in order, or in a few ascending stretches, are merged from those stretches:
// the order is the stable order of key bytes whatever the stretches hold (equal keys within and
// across them, keys alike in their first eight bytes), in memory and spilled; one stretch too
// many, or keys in no order, go the other ways with the same result.
#include "engine/file/platform.h"
#include "sort_fixture.h"

namespace {

struct AscendingCase {
    const char* name;
    int16_t key_length;
    int32_t count;
    int32_t stretches;  // ascending stretches, each falling below the one before at its start
    int32_t distinct;   // keys drawn from this many
    bool alike;         // all alike but the last byte, so that only the bytes past 8 differ
    bool taken;         // merged from the stretches
};

const AscendingCase kAscendingCases[] = {
    {"in order, 8-byte keys", 8, 3000, 1, 3000, false, true},
    {"in order, all keys equal", 5, 3000, 1, 1, false, true},
    {"in order, keys equal in runs", 3, 3000, 1, 40, false, true},
    {"in order, keys alike in their first eight bytes", 30, 3000, 1, 300, true, true},
    {"two stretches", 8, 3000, 2, 500, false, true},
    {"a few stretches of long keys", 30, 3000, 5, 300, false, true},
    {"stretches that differ past the first eight bytes", 30, 3000, 6, 200, true, true},
    {"the most stretches", 9, 3000, kSortAscendingMost, 400, false, true},
    {"one stretch more", 9, 3000, kSortAscendingMost + 1, 400, false, false},
    {"keys in no order", 8, 3000, 3000, 3000, false, false},
};

// count items in the given number of ascending stretches of keys drawn from distinct ones
// (equal keys recur within and across stretches); past the first, each stretch starts with
// the lowest key and the one before it ends with the highest, so that it falls there.
std::vector<SortItem> ascending_items(const AscendingCase& c) {
    std::vector<SortItem> items = random_items(c.count, c.key_length, c.distinct, kEdgeBytes,
                                               uint32_t(c.count + c.stretches));
    if (c.alike) {
        for (SortItem& item : items)
            std::fill(item.key.begin(), item.key.end() - 1, 0x41);
    }
    const auto by_key = [](const SortItem& a, const SortItem& b) { return a.key < b.key; };
    const size_t n = items.size(), parts = size_t(c.stretches);
    for (size_t p = 0; p < parts; ++p) {
        const auto first = items.begin() + std::ptrdiff_t(n * p / parts);
        const auto last = items.begin() + std::ptrdiff_t(n * (p + 1) / parts);
        std::stable_sort(first, last, by_key);
        if (parts > 1 && last - first >= 2) {
            const size_t keep = c.alike ? size_t(c.key_length - 1) : 0;
            std::fill(first->key.begin() + std::ptrdiff_t(keep), first->key.end(), 0x00);
            std::fill((last - 1)->key.begin() + std::ptrdiff_t(keep), (last - 1)->key.end(), 0xFF);
        }
    }
    return items;
}

int32_t distinct_keys(const std::vector<SortItem>& order) {
    int32_t n = 0;
    for (size_t i = 0; i < order.size(); ++i)
        n += i == 0 || order[i].key != order[i - 1].key ? 1 : 0;
    return n;
}

class SortAscendingTest : public SortTest, public ::testing::WithParamInterface<AscendingCase> {};

TEST_P(SortAscendingTest, StretchesAreMergedInTheStableOrder) {
    const AscendingCase& c = GetParam();
    const std::vector<SortItem> items = ascending_items(c);
    const std::vector<SortItem> order = reference_order(items);
    give_arena(1 << 18);
    items_in_storage();

    // The way on its own: whether it takes the batch, the order it leaves and the keys it counts.
    ASSERT_EQ(s4init(c.count, c.key_length, 4), 0);
    ASSERT_EQ(put_all(items), 0);
    std::vector<SortPos> before(sort_state.pointers, sort_state.pointers + c.count);
    sort_state.counting = true;
    sort_state.sorted_distinct = -1;
    ASSERT_EQ(s4ascending_sort(sort_state.pointers, c.count, c.key_length), c.taken);
    sort_state.counting = false;
    if (c.taken) {
        EXPECT_EQ(sort_state.sorted_distinct, distinct_keys(order));
        std::vector<SortItem> out;
        for (int32_t i = 0; i < c.count; ++i) {
            const char* p = sort_state.storage + sort_state.pointers[i];
            SortItem item;
            item.key.assign(p, p + c.key_length);
            std::memcpy(&item.recno, p + c.key_length, 4);
            out.push_back(item);
        }
        EXPECT_TRUE(out == order);
    } else {
        EXPECT_TRUE(std::equal(before.begin(), before.end(), sort_state.pointers));
        EXPECT_EQ(sort_state.sorted_distinct, -1);
    }
    s4free();

    // The whole sort, in memory (the distinct keys counted first) and spilled into runs that
    // each hold stretches of their own.
    for (const int32_t arena : {1 << 18, 1 << 15}) {
        SCOPED_TRACE(arena);
        give_arena(arena);
        const int16_t layout = s4init(c.count, c.key_length, 4);
        ASSERT_EQ(layout >= 2, arena < (1 << 18));
        if (layout >= 2) {
            ASSERT_GE(sort_state.capacity, kSortPieceMinimum);
        }
        ASSERT_EQ(put_all(items), 0);
        int32_t distinct = -1;
        ASSERT_EQ(s4count_distinct(&distinct), 0);
        EXPECT_EQ(distinct, distinct_keys(order));
        std::vector<SortItem> out;
        ASSERT_EQ(get_all(c.key_length, out), 0);
        EXPECT_TRUE(out == order);
        EXPECT_TRUE(spool_files().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SortAscendingTest, ::testing::ValuesIn(kAscendingCases),
                         CaseName());

// A spilled sort of keys in order fails as any other where the spool does: the write of a run
// or the read of one, reported once with its code, the sort freed and the arena given back.
TEST_F(SortTest, KeysInOrderSpilledFailAtTheSpoolAsAnyOther) {
    const AscendingCase c{"in order", 8, 3000, 1, 3000, false, true};
    const std::vector<SortItem> items = ascending_items(c);
    items_in_storage();
    struct Fault {
        os::Op op;
        int nth;
        bool at_get;
        int16_t code;
    };
    for (const Fault f : {Fault{os::Op::write, 1, false, 160}, Fault{os::Op::read, 2, true, 140}}) {
        SCOPED_TRACE(f.code);
        give_arena(1 << 15);
        const int32_t before = m4avail();
        os::clear_faults();
        ASSERT_GE(s4init(c.count, c.key_length, 4), 2);
        os::inject(f.op, f.nth, f.op == os::Op::write ? os::Fault::short_count : os::Fault::fail);
        int16_t put = 0, get = 0;
        const std::string err = reported([&] {
            put = put_all(items);
            std::vector<SortItem> out;
            if (put == 0) get = get_all(c.key_length, out);
        });
        EXPECT_EQ(f.at_get ? get : put, -1);
        EXPECT_EQ(f.at_get ? put : get, 0);
        EXPECT_EQ(error_state.last_error, f.code);
        EXPECT_NE(err.find("Temporary Spool File"), std::string::npos) << err;
        EXPECT_EQ(sort_state.planned_runs, -1);
        EXPECT_EQ(sort_state.spool, -1);
        EXPECT_EQ(m4avail(), before);
        EXPECT_TRUE(spool_files().empty());
        os::clear_faults();
    }
}

}  // namespace

// Runs that each begin at or above the end of the one before (each batch holds keys of its own
// range, in any order within it) are given one after the other; a key equal to the end of the
// run before comes after it, and a run that dips below that end in its last byte only is merged
// as any other. The order is the reference's either way.
TEST_F(SortTest, RunsThatFollowEachOtherAreGivenInTurn) {
    items_in_storage();
    struct Case {
        const char* name;
        int16_t key_length;
        int tie;  // 0: ranges apart; 1: each run begins with the key that ended the one before;
                  // -1: the last run begins just below that key
        bool chained;
    };
    const Case cases[] = {
        {"ranges apart", 8, 0, true},
        {"ranges apart, long keys", 30, 0, true},
        {"each run begins with the key that ended the one before", 12, 1, true},
        {"the last run begins just below that key", 12, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        give_arena(1 << 14);
        const int32_t count = 3000;
        ASSERT_GE(s4init(count, c.key_length, 4), 3);
        const int32_t per_run = sort_state.capacity;
        const int32_t runs = (count + per_run - 1) / per_run;
        s4free();
        std::vector<SortItem> items = random_items(count, c.key_length, 500, kEdgeBytes, 11);
        // The first byte is the run's, the last of each run's highest key 0xFF; the item behind
        // a run's highest takes its key, or one below in the last byte.
        for (int32_t i = 0; i < count; ++i)
            items[size_t(i)].key[0] = static_cast<unsigned char>(0x10 + i / per_run);
        for (int32_t r = 0; r + 1 < runs; ++r) {
            SortItem& highest = items[size_t(r * per_run + per_run / 2)];
            highest.key.assign(size_t(c.key_length), 0xFF);
            highest.key[0] = static_cast<unsigned char>(0x10 + r + (c.tie != 0 ? 1 : 0));
            highest.key[1] = 0x00;
            if (c.tie == 0) continue;
            SortItem& next = items[size_t((r + 1) * per_run + 3)];
            next.key = highest.key;
            if (c.tie < 0 && r + 2 == runs) next.key.back() = 0xFE;
        }
        if (c.tie != 0) {
            // The tie's keys sort lowest in their runs but for the highest of the run before.
            for (int32_t i = per_run; i < count; ++i)
                if (items[size_t(i)].key[1] == 0x00 && i % per_run != 3 &&
                    i % per_run != per_run / 2)
                    items[size_t(i)].key[1] = 0x01;
        }
        ASSERT_GE(s4init(count, c.key_length, 4), 3);
        ASSERT_EQ(put_all(items), 0);
        int32_t distinct = -1;
        ASSERT_EQ(s4count_distinct(&distinct), 0);
        EXPECT_EQ(sort_state.chained, c.chained);
        std::vector<SortItem> out;
        ASSERT_EQ(get_all(c.key_length, out), 0);
        const std::vector<SortItem> order = reference_order(items);
        EXPECT_EQ(distinct, distinct_keys(order));
        EXPECT_TRUE(out == order);
        EXPECT_TRUE(spool_files().empty());
    }
}
