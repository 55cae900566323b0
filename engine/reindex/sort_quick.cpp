// The in-memory sort: a quicksort of item offsets with a median of three and an explicit
// stack. Equal keys are ordered by their place in storage, which is their arrival order, so
// the order is total and the result stable.
#include <cstring>

#include "engine/file/file.h"
#include "engine/reindex/reindex.h"

namespace {

// The larger part is pushed and the smaller one sorted first, so the stack never holds
// more than log2(n) ranges, below 32 for any 32-bit count.
constexpr int kStackRanges = 32;

struct Range {
    int32_t low, high;
};

}  // namespace

bool s4greater(int32_t i, int32_t j) {
    const SortState& s = sort_state;
    const SortPos a = s.sorting[i], b = s.sorting[j];
    int r = u4compare(s.storage + a, s.storage + b, static_cast<uint16_t>(s.sorting_key_length));
    return r > 0 || (r == 0 && a > b);
}

void s4swap(int32_t i, int32_t j) {
    SortPos* p = sort_state.sorting;
    const SortPos t = p[i];
    p[i] = p[j];
    p[j] = t;
}

void s4sort_ptrs(SortPos* pointers, int32_t n, int16_t key_length) {
    SortState& s = sort_state;
    s.sorting = pointers;
    s.sorting_key_length = key_length;
    // A sentinel above every item, behind the last one.
    std::memset(s.storage + pointers[n], 0xFF, static_cast<size_t>(key_length));

    Range stack[kStackRanges];
    int depth = 0;
    stack[depth++] = {0, n - 1};
    while (depth > 0) {
        Range r = stack[--depth];
        int32_t lo = r.low, hi = r.high;
        while (lo < hi) {
            if (hi - lo == 1) {
                if (s4greater(lo, hi)) s4swap(lo, hi);
                break;
            }
            const int32_t mid = lo + (hi - lo) / 2;
            if (s4greater(mid, hi)) s4swap(mid, hi);
            if (s4greater(mid, lo)) {
                s4swap(lo, mid);
            } else if (s4greater(lo, hi)) {
                s4swap(lo, hi);
            }
            // Item lo is now the median of the three, and item hi not below it.
            if (hi - lo == 2) {
                s4swap(lo, mid);
                break;
            }
            int32_t i = lo + 1;
            while (s4greater(lo, i))
                ++i;
            int32_t j = hi;
            while (s4greater(j, lo))
                --j;
            while (i < j) {
                s4swap(i, j);
                do
                    ++i;
                while (s4greater(lo, i));
                do
                    --j;
                while (s4greater(j, lo));
            }
            s4swap(lo, j);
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
