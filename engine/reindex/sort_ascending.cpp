// The in-memory sort for batches whose keys arrive in order, or in a few ascending stretches
// (invoice numbers, dates of appended records, a table that was appended to in parts): one
// pass over the storage finds where a key falls below the one before it; a batch of one
// stretch is in order already, one of a few is merged from them. The stretches lie in storage
// order, and ties go to the earlier one, so the order is (key bytes unsigned, offset), the
// quicksort's.
#include <algorithm>
#include <cstring>

#include "engine/reindex/reindex_internal.h"
#include "engine/reindex/sort_key.h"

namespace {

// Key a (earlier in storage) is above key b, which follows it.
inline bool descends(const char* a, const char* b, int32_t key_length, uint64_t pa, uint64_t pb) {
    if (pa != pb) return pb < pa;
    return key_length > 8 && sort_key::compare_rest(b, a, key_length) < 0;
}

inline bool same_key(const char* a, const char* b, int32_t key_length, uint64_t pa, uint64_t pb) {
    return pa == pb && (key_length <= 8 || sort_key::compare_rest(a, b, key_length) == 0);
}

// The merge of the stretches: a loser tree over them, as the spool's merge, each stretch's
// next key's first bytes held beside it.
struct Merge {
    const char* storage;  // the batch's first item
    SortPos stride;
    int32_t key_length;
    int32_t leaves;
    int32_t next[kSortAscendingMost];
    int32_t end[kSortAscendingMost];
    uint64_t head[kSortAscendingMost];
    int32_t node[kSortAscendingMost];

    const char* key(int32_t run) const { return storage + SortPos(next[run]) * stride; }
    // A stretch used up holds the highest head, so that the first bytes alone decide nearly
    // every match.
    void load(int32_t run) {
        head[run] = next[run] < end[run] ? sort_key::prefix(key(run), key_length) : ~uint64_t{0};
    }
    // Stretch a gives its next item before stretch b: a's key is smaller, or b is used up, or
    // the keys are equal and a is the earlier stretch.
    bool before(int32_t a, int32_t b) const {
        if (head[a] != head[b]) return head[a] < head[b];
        return tie(a, b);
    }
    bool tie(int32_t a, int32_t b) const {
        if (next[b] == end[b]) return next[a] != end[a];
        if (next[a] == end[a]) return false;
        if (key_length > 8) {
            const int r = sort_key::compare_rest(key(a), key(b), key_length);
            if (r != 0) return r < 0;
        }
        return a < b;
    }
    void build() {
        int32_t winner[2 * kSortAscendingMost];
        for (int32_t i = 0; i < leaves; ++i) {
            load(i);
            winner[leaves + i] = i;
        }
        for (int32_t p = leaves - 1; p >= 1; --p) {
            const int32_t a = winner[2 * p], b = winner[2 * p + 1];
            const bool a_wins = before(a, b);
            winner[p] = a_wins ? a : b;
            node[p] = a_wins ? b : a;
        }
        node[0] = winner[1];
    }
    void replay(int32_t run) {
        load(run);
        int32_t candidate = run;
        for (int32_t p = (run + leaves) / 2; p >= 1; p /= 2) {
            if (before(node[p], candidate)) {
                const int32_t t = node[p];
                node[p] = candidate;
                candidate = t;
            }
        }
        node[0] = candidate;
    }
};

// How often the merge tells how far it is.
constexpr int32_t kTellEvery = 1 << 16;

// Finds the stretches of pointers[0, n) into m (its storage, stride and stretches set): false
// where the items do not lie one behind the other in storage order or the stretches are more
// than the most. The pass ends at the first stretch too many, which keys in no order reach
// within a few items.
bool find_stretches(const SortPos* pointers, int32_t n, int32_t key_length, Merge& m) {
    if (n < 2 || pointers[1] <= pointers[0]) return false;
    const SortPos base = pointers[0], stride = pointers[1] - pointers[0];
    const char* const storage = sort_state.storage + base;
    int32_t starts[kSortAscendingMost + 1];
    int32_t runs = 1;
    starts[0] = 0;
    const char* previous = storage;
    uint64_t previous_prefix = sort_key::prefix(previous, key_length);
    for (int32_t i = 1; i < n; ++i) {
        if (pointers[i] != base + SortPos(i) * stride) return false;
        const char* const key = previous + stride;
        const uint64_t prefix = sort_key::prefix(key, key_length);
        if (descends(previous, key, key_length, previous_prefix, prefix)) {
            if (runs == kSortAscendingMost) return false;
            starts[runs++] = i;
        }
        previous = key;
        previous_prefix = prefix;
    }
    starts[runs] = n;
    m.storage = storage;
    m.stride = stride;
    m.key_length = key_length;
    m.leaves = runs;
    for (int32_t r = 0; r < runs; ++r) {
        m.next[r] = starts[r];
        m.end[r] = starts[r + 1];
    }
    return true;
}

// Merges the stretches of m (two or more), giving each item's place in the batch to put in
// key order; the distinct keys when counting, else 0.
template <class Put>
int32_t merge(Merge& m, int32_t n, bool counting, Put&& put) {
    SortState& s = sort_state;
    m.build();
    const char* last = nullptr;
    uint64_t last_prefix = 0;
    int32_t keys = 0;
    for (int32_t out = 0; out < n; ++out) {
        const int32_t run = m.node[0];
        if (counting) {
            const char* const key = m.key(run);
            const uint64_t prefix = m.head[run];
            keys += last == nullptr || !same_key(last, key, m.key_length, last_prefix, prefix);
            last = key;
            last_prefix = prefix;
        }
        if (!put(m.next[run])) return keys;
        ++m.next[run];
        m.replay(run);
        if (s.progress != nullptr && out % kTellEvery == 0) u4progress(*s.progress, out);
    }
    return keys;
}

}  // namespace

bool s4ascending_sort(SortPos* pointers, int32_t n, int16_t key_length) {
    SortState& s = sort_state;
    Merge m{};
    if (!find_stretches(pointers, n, key_length, m)) return false;
    const SortPos base = pointers[0], stride = m.stride;
    if (s.progress != nullptr) u4progress(*s.progress, 0);
    int32_t keys = 0;
    if (m.leaves == 1) {
        // In order already; the distinct keys are counted only where asked for.
        s.ordered = base == 0 && stride == static_cast<SortPos>(s.item_size);
        if (s.counting) {
            keys = 1;
            const char* a = m.storage;
            uint64_t pa = sort_key::prefix(a, key_length);
            for (int32_t i = 1; i < n; ++i) {
                const char* const b = a + stride;
                const uint64_t pb = sort_key::prefix(b, key_length);
                keys += !same_key(a, b, key_length, pa, pb);
                a = b;
                pa = pb;
            }
        }
    } else {
        // The items are taken from the storage by their place, so the merged order can be
        // written over the pointers as it comes.
        int32_t out = 0;
        keys = merge(m, n, s.counting, [pointers, base, stride, &out](int32_t i) {
            pointers[out++] = base + SortPos(i) * stride;
            return true;
        });
    }
    if (s.counting) s.sorted_distinct = keys;
    if (s.progress != nullptr) u4progress(*s.progress, n);
    return true;
}

int16_t s4ascending_spool(int32_t n, char* buffer, int32_t size, const char** lowest,
                          const char** highest) {
    SortState& s = sort_state;
    Merge m{};
    if (!find_stretches(s.pointers, n, s.key_length, m)) return 1;
    if (m.leaves == 1) return 2;
    if (s.progress != nullptr) u4progress(*s.progress, 0);
    const size_t item = static_cast<size_t>(s.item_size);
    *lowest = *highest = nullptr;
    SpoolGather out{buffer, size};
    bool failed = false;
    merge(m, n, false, [&](int32_t i) {
        const char* from = m.storage + SortPos(i) * m.stride;
        if (*lowest == nullptr) *lowest = from;
        *highest = from;
        failed = out.put(from, item) < 0;
        return !failed;
    });
    if (failed || out.finish() < 0) return -1;
    if (s.progress != nullptr) u4progress(*s.progress, n);
    return 0;
}
