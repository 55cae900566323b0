// A sort of few distinct keys keeps them in its dictionary: whatever the keys and record numbers,
// where the dictionary fills or gives up, the delivery (and the distinct count) is the one the
// storage gives.
#include "engine/file/platform.h"
#include "sort_fixture.h"

namespace {

struct DictCase {
    const char* name;
    int16_t key_length;
    int32_t count;
    int32_t distinct;    // keys drawn at random from this many; 0: as fill_keys says
    int32_t fill_keys;   // the first fill_keys items take keys 0, 1, 2 ..., the others these
    int32_t new_key_at;  // >= 0: this item takes key fill_keys, never seen before
    bool numbered;       // record numbers 1, 2, 3 ... as a rebuild gives them, else random
    int32_t gap_at;      // >= 0: the record numbers skip one here
    bool refused;        // the dictionary's memory cannot be had
    bool spills;         // laid out in runs: the storage and its spool file from the start
    bool kept;           // every item stays in the dictionary, the storage untouched
    bool delivery_refused = false;  // the delivery array of a sort in runs cannot be had
};

const int32_t kMost = kSortDictionaryMost;

const DictCase kDictCases[] = {
    {"few keys", 10, 5000, 12, 0, -1, true, -1, false, false, true},
    {"all keys equal", 6, 3000, 1, 0, -1, true, -1, false, false, true},
    {"one-byte keys", 1, 4000, 256, 0, -1, true, -1, false, false, true},
    {"338-byte keys", 338, 2000, 7, 0, -1, true, -1, false, false, true},
    {"one item", 4, 1, 1, 0, -1, true, -1, false, false, true},
    {"no items", 4, 0, 1, 0, -1, true, -1, false, false, true},
    {"as many keys as it holds", 8, kMost + 900, 0, kMost, -1, true, -1, false, false, true},
    // Keys alike but for their last bytes, of lengths that the comparison takes in pieces of
    // four, of eight and of eight overlapping.
    {"5-byte keys alike but their last bytes", 5, 3000, 0, 300, -1, true, -1, false, false, true},
    {"7-byte keys alike but their last bytes", 7, 3000, 0, 300, -1, true, -1, false, false, true},
    {"13-byte keys alike but their last bytes", 13, 3000, 0, 300, -1, true, -1, false, false, true},
    {"30-byte keys alike but their last bytes, many", 30, 9000, 0, 5000, -1, true, -1, false, false,
     true},
    {"one key more at the first item past the limit", 8, kMost + 900, 0, kMost, kMost, true, -1,
     false, false, false},
    {"one key more late", 8, 4 * kMost, 0, kMost, 3 * kMost, true, -1, false, false, false},
    {"record numbers at random", 9, 3000, 20, 0, -1, false, -1, false, false, false},
    {"record numbers with a gap late", 9, 3000, 20, 0, -1, true, 2500, false, false, false},
    {"memory refused", 12, 3000, 20, 0, -1, true, -1, true, false, false},
    // Laid out in runs, the dictionary keeps the items of every run and no spool file is
    // opened; once it gives up, the items so far go to the runs as the storage would have them.
    {"laid out in runs", 5, 3 * 4096, 9, 0, -1, true, -1, false, true, true},
    {"in runs: few keys", 10, 20000, 12, 0, -1, true, -1, false, true, true},
    {"in runs: as many keys as it holds", 8, kMost + 900, 0, kMost, -1, true, -1, false, true,
     true},
    {"in runs: one key more at the first item past the limit", 8, kMost + 900, 0, kMost, kMost,
     true, -1, false, true, false},
    {"in runs: one key more late", 8, 4 * kMost, 0, kMost, 3 * kMost, true, -1, false, true, false},
    {"in runs: record numbers at random", 9, 20000, 20, 0, -1, false, -1, false, true, false},
    {"in runs: record numbers with a gap late", 9, 20000, 20, 0, -1, true, 15000, false, true,
     false},
    {"in runs: memory refused", 12, 20000, 20, 0, -1, true, -1, true, true, false},
    {"in runs: delivery array refused", 12, 20000, 20, 0, -1, true, -1, false, true, false, true},
};

class SortDictionaryTest : public SortTest, public ::testing::WithParamInterface<DictCase> {
  protected:
    struct Result {
        int32_t distinct = -1;
        std::vector<SortItem> delivered;
        int32_t writes = 0;
        std::vector<unsigned char> spool;  // the runs written, once all are
        bool kept = false;                 // nothing went to the storage
    };

    // The whole sort: laid out, filled, its distinct keys counted, then delivered.
    Result run(const DictCase& c, const std::vector<SortItem>& items, int32_t announce) {
        Result r;
        const int32_t before = m4avail();
        os::clear_faults();
        const int16_t layout = s4init(announce, c.key_length, 4);
        EXPECT_EQ(layout >= 2, c.spills);
        if (c.refused) os::inject(os::Op::alloc, 1, os::Fault::fail);
        EXPECT_EQ(put_all(items), 0);
        if (c.delivery_refused) os::inject(os::Op::alloc, 1, os::Fault::fail);
        EXPECT_EQ(s4count_distinct(&r.distinct), 0);
        r.kept = sort_state.dict.allowed && sort_state.count == 0 && sort_state.spool < 0;
        if (sort_state.spool >= 0) r.spool = spool_bytes();
        EXPECT_EQ(get_all(c.key_length, r.delivered), 0);
        r.writes = os::calls(os::Op::write);
        os::clear_faults();
        EXPECT_EQ(m4avail(), before);
        EXPECT_TRUE(spool_files().empty());
        return r;
    }
};

TEST_P(SortDictionaryTest, DeliversWhatTheStorageDelivers) {
    const DictCase& c = GetParam();
    give_arena(c.spills ? 1 << 16 : 1 << 24);
    std::vector<SortItem> items = random_items(c.count, c.key_length, c.distinct, kEdgeBytes,
                                               uint32_t(c.count * 7 + c.key_length));
    if (c.fill_keys > 0) {
        // Key v in the last four bytes, 0x80 before them.
        for (int32_t i = 0; i < c.count; ++i) {
            uint32_t v = uint32_t(i < c.fill_keys ? i : int64_t{i} * 31 % c.fill_keys);
            if (i == c.new_key_at) v = uint32_t(c.fill_keys);
            std::vector<unsigned char>& key = items[size_t(i)].key;
            std::fill(key.begin(), key.end(), 0x80);
            for (int b = c.key_length - 1; b >= c.key_length - 4; --b, v >>= 8)
                key[size_t(b)] = uint8_t(v);
        }
    }
    for (int32_t i = 0; c.numbered && i < c.count; ++i)
        items[size_t(i)].recno = i + 1 + (c.gap_at >= 0 && i >= c.gap_at ? 1 : 0);
    const int32_t announce = c.spills ? c.count : c.count + 3;  // a few fewer than announced

    const Result dictionary = run(c, items, announce);
    items_in_storage();
    const Result storage = run(c, items, announce);

    const std::vector<SortItem> order = reference_order(items);
    int32_t distinct = 0;
    for (size_t i = 0; i < order.size(); ++i)
        distinct += i == 0 || order[i].key != order[i - 1].key ? 1 : 0;
    EXPECT_EQ(storage.distinct, distinct);
    EXPECT_EQ(dictionary.distinct, distinct);
    EXPECT_TRUE(storage.delivered == order);
    EXPECT_TRUE(dictionary.delivered == order);
    // A sort that leaves the dictionary writes the runs the storage writes, byte for byte.
    if (!dictionary.kept) {
        EXPECT_EQ(dictionary.writes, storage.writes);
        EXPECT_TRUE(dictionary.spool == storage.spool);
    } else {
        EXPECT_EQ(dictionary.writes, 0);
        EXPECT_TRUE(dictionary.spool.empty());
    }
    EXPECT_EQ(storage.writes > 0, c.spills);
    EXPECT_EQ(storage.spool.empty(), !c.spills);
    EXPECT_EQ(dictionary.kept, c.kept);
    EXPECT_FALSE(storage.kept);
}

INSTANTIATE_TEST_SUITE_P(Cases, SortDictionaryTest, ::testing::ValuesIn(kDictCases), CaseName());

}  // namespace
