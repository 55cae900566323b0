// The in-memory sort: a quicksort of item offsets with a median of three and an explicit
// stack. Equal keys are ordered by their place in storage, which is their arrival order, so
// the order is total and the result stable. Larger batches are counted out by key when they
// have few distinct keys (sort_distinct.cpp), else sorted by key pieces (sort_pieces.cpp), in
// the same order; first of all, batches whose keys arrive in a few ascending stretches are
// merged from them (sort_ascending.cpp).
#include <cstring>

#include "engine/reindex/reindex_internal.h"
#include "engine/reindex/sort_key.h"

namespace {

// The larger part is pushed and the smaller one sorted first, so the stack never holds
// more than log2(n) ranges, below 32 for any 32-bit count.
constexpr int kStackRanges = 32;

struct Range {
    int32_t low, high;
};

// Item i above item j: a greater key, or an equal key at a later place in storage.
inline bool item_greater(const char* storage, const SortPos* pointers, int32_t key_length,
                         int32_t i, int32_t j) {
    const SortPos a = pointers[i], b = pointers[j];
    const int r = sort_key::compare(storage + a, storage + b, key_length);
    return r > 0 || (r == 0 && a > b);
}

inline void pointer_swap(SortPos* pointers, int32_t i, int32_t j) {
    const SortPos t = pointers[i];
    pointers[i] = pointers[j];
    pointers[j] = t;
}

}  // namespace

bool s4greater(int32_t i, int32_t j) {
    const SortState& s = sort_state;
    return item_greater(s.storage, s.sorting, s.sorting_key_length, i, j);
}

void s4swap(int32_t i, int32_t j) {
    pointer_swap(sort_state.sorting, i, j);
}

void s4quick_sort(SortPos* pointers, int32_t n, int16_t key_length) {
    // The same steps as s4greater and s4swap, with the sort's state held in locals.
    const char* const storage = sort_state.storage;
    const auto greater = [storage, pointers, key_length](int32_t i, int32_t j) {
        return item_greater(storage, pointers, key_length, i, j);
    };
    const auto swap = [pointers](int32_t i, int32_t j) { pointer_swap(pointers, i, j); };

    Range stack[kStackRanges];
    int depth = 0;
    stack[depth++] = {0, n - 1};
    while (depth > 0) {
        Range r = stack[--depth];
        int32_t lo = r.low, hi = r.high;
        while (lo < hi) {
            if (hi - lo == 1) {
                if (greater(lo, hi)) swap(lo, hi);
                break;
            }
            const int32_t mid = lo + (hi - lo) / 2;
            if (greater(mid, hi)) swap(mid, hi);
            if (greater(mid, lo)) {
                swap(lo, mid);
            } else if (greater(lo, hi)) {
                swap(lo, hi);
            }
            // Item lo is now the median of the three, and item hi not below it.
            if (hi - lo == 2) {
                swap(lo, mid);
                break;
            }
            int32_t i = lo + 1;
            while (greater(lo, i))
                ++i;
            int32_t j = hi;
            while (greater(j, lo))
                --j;
            while (i < j) {
                swap(i, j);
                do
                    ++i;
                while (greater(lo, i));
                do
                    --j;
                while (greater(j, lo));
            }
            swap(lo, j);
            if (j - lo > hi - j) {
                stack[depth++] = {lo, j - 1};
                lo = j + 1;
            } else {
                stack[depth++] = {j + 1, hi};
                hi = j - 1;
            }
        }
    }
}

void s4sort_ptrs(SortPos* pointers, int32_t n, int16_t key_length) {
    SortState& s = sort_state;
    s.sorting = pointers;
    s.sorting_key_length = key_length;
    s.sorted_distinct = -1;
    s.ordered = false;
    if (s.progress != nullptr) u4progress_total(*s.progress, n);
    // A sentinel above every item, behind the last one.
    std::memset(s.storage + pointers[n], 0xFF, static_cast<size_t>(key_length));
    // Without the memory for either, the quicksort gives the same order.
    if (n >= kSortPieceMinimum &&
        (s4ascending_sort(pointers, n, key_length) || s4distinct_sort(pointers, n, key_length) ||
         s4piece_sort(pointers, n, key_length)))
        return;
    s4quick_sort(pointers, n, key_length);
}
