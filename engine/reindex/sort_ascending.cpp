// The in-memory sort for batches whose keys arrive in order, or in a few ascending stretches
// (invoice numbers, dates of appended records, a table that was appended to in parts): one
// pass over the storage finds where a key falls below the one before it; a batch of one
// stretch is in order already, one of a few is merged from them. The stretches lie in storage
// order, and ties go to the earlier one, so the order is (key bytes unsigned, offset), the
// quicksort's.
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

}  // namespace

bool s4ascending_sort(SortPos* pointers, int32_t n, int16_t key_length) {
    if (n < 2 || pointers[1] <= pointers[0]) return false;
    SortState& s = sort_state;
    const SortPos base = pointers[0], stride = pointers[1] - pointers[0];
    const char* const storage = s.storage + base;
    // The stretches' first items; the pass ends at the first stretch too many, which keys in
    // no order reach within a few items.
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
    if (s.progress != nullptr) u4progress(*s.progress, 0);

    Merge m{storage, stride, key_length, runs, {}, {}, {}, {}};
    for (int32_t r = 0; r < runs; ++r) {
        m.next[r] = starts[r];
        m.end[r] = starts[r + 1];
    }
    int32_t keys = 0;
    if (runs == 1) {
        // In order already; the distinct keys are counted only where asked for.
        s.ordered = base == 0 && stride == static_cast<SortPos>(s.item_size);
        if (s.counting) {
            keys = 1;
            const char* a = storage;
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
        m.build();
        const char* last = nullptr;
        uint64_t last_prefix = 0;
        for (int32_t out = 0; out < n; ++out) {
            const int32_t run = m.node[0];
            const char* const key = m.key(run);
            if (s.counting) {
                const uint64_t prefix = m.head[run];
                keys += last == nullptr || !same_key(last, key, key_length, last_prefix, prefix);
                last = key;
                last_prefix = prefix;
            }
            pointers[out] = base + SortPos(m.next[run]) * stride;
            ++m.next[run];
            m.replay(run);
            if (s.progress != nullptr && out % kTellEvery == 0) u4progress(*s.progress, out);
        }
    }
    if (s.counting) s.sorted_distinct = keys;
    if (s.progress != nullptr) u4progress(*s.progress, n);
    return true;
}
