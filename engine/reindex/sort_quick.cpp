// The in-memory sort: a quicksort of item offsets with a median of three and an explicit
// stack. Equal keys are ordered by their place in storage, which is their arrival order, so
// the order is total and the result stable. Larger batches are sorted by key pieces copied
// beside their offsets instead (same order), so that the compares stay in one array rather
// than chasing keys all over the storage.
#include <algorithm>
#include <cstring>

#include "engine/file/platform.h"
#include "engine/reindex/reindex.h"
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

namespace {

// One item while it is sorted by pieces: eight key bytes (as a number in their order) and
// the item's offset, which breaks ties.
struct Piece {
    uint64_t key;
    SortPos pos;
};

// A function object rather than a function, so that the sort inlines the comparison.
constexpr auto piece_less = [](const Piece& a, const Piece& b) {
    return a.key < b.key || (a.key == b.key && a.pos < b.pos);
};

// Orders pieces[0, n) whose keys agree before byte at: loads the eight bytes from at (the
// items in storage order, since equal pieces are sorted by offset) and sorts by them, then
// each group that still agrees by the bytes after them.
void sort_from(const char* storage, Piece* pieces, int32_t n, int32_t key_length, int32_t at) {
    for (int32_t i = 0; i < n; ++i)
        pieces[i].key = sort_key::chunk(storage + pieces[i].pos + at, key_length - at);
    if (!std::is_sorted(pieces, pieces + n, piece_less)) std::sort(pieces, pieces + n, piece_less);
    const int32_t next = at + 8;
    if (next >= key_length) return;
    for (int32_t first = 0; first < n;) {
        int32_t end = first + 1;
        while (end < n && pieces[end].key == pieces[first].key)
            ++end;
        if (end - first > 1) sort_from(storage, pieces + first, end - first, key_length, next);
        first = end;
    }
}

}  // namespace

namespace {

// Item a of pointers before item b: a smaller key (its first piece given), or an equal key
// at an earlier place in storage.
inline bool item_before(const char* storage, int32_t key_length, uint64_t piece_a, uint64_t piece_b,
                        SortPos a, SortPos b) {
    if (piece_a != piece_b) return piece_a < piece_b;
    const int r = sort_key::compare_rest(storage + a, storage + b, key_length);
    return r < 0 || (r == 0 && a < b);
}

// Sorts pointers[0, n) by the pieces, at most block items at a time.
void sort_blocks(const char* storage, SortPos* pointers, int32_t n, int32_t key_length,
                 Piece* pieces, int32_t block) {
    for (int32_t first = 0; first < n; first += block) {
        const int32_t count = n - first < block ? n - first : block;
        for (int32_t i = 0; i < count; ++i)
            pieces[i].pos = pointers[first + i];
        sort_from(storage, pieces, count, key_length, 0);
        for (int32_t i = 0; i < count; ++i)
            pointers[first + i] = pieces[i].pos;
    }
}

}  // namespace

bool s4piece_sort(SortPos* pointers, int32_t n, int16_t key_length, int32_t block) {
    const int32_t blocks = n <= block ? 1 : (n - 1) / block + 1;
    // Several blocks are merged into the pieces' memory, which holds four offsets per piece.
    if (blocks > kSortPieceBlocks) return false;
    const int32_t size = blocks == 1 ? n : block;
    void* memory = os::alloc(sizeof(Piece) * static_cast<size_t>(size));
    if (memory == nullptr) return false;
    const char* const storage = sort_state.storage;
    sort_blocks(storage, pointers, n, key_length, static_cast<Piece*>(memory), size);
    if (blocks > 1) {
        int32_t next[kSortPieceBlocks], end[kSortPieceBlocks];
        uint64_t head[kSortPieceBlocks];
        for (int32_t b = 0; b < blocks; ++b) {
            next[b] = b * block;
            end[b] = b + 1 < blocks ? next[b] + block : n;
            head[b] = sort_key::prefix(storage + pointers[next[b]], key_length);
        }
        auto* merged = static_cast<SortPos*>(memory);
        for (int32_t out = 0; out < n; ++out) {
            int32_t best = -1;
            for (int32_t b = 0; b < blocks; ++b) {
                if (next[b] == end[b]) continue;
                if (best < 0 || item_before(storage, key_length, head[b], head[best],
                                            pointers[next[b]], pointers[next[best]]))
                    best = b;
            }
            merged[out] = pointers[next[best]++];
            if (next[best] < end[best])
                head[best] = sort_key::prefix(storage + pointers[next[best]], key_length);
        }
        std::memcpy(pointers, merged, sizeof(SortPos) * static_cast<size_t>(n));
    }
    os::free(memory);
    return true;
}

void s4sort_ptrs(SortPos* pointers, int32_t n, int16_t key_length) {
    SortState& s = sort_state;
    s.sorting = pointers;
    s.sorting_key_length = key_length;
    // A sentinel above every item, behind the last one.
    std::memset(s.storage + pointers[n], 0xFF, static_cast<size_t>(key_length));
    // Without the memory for the pieces, the quicksort gives the same order.
    if (n >= kSortPieceMinimum && s4piece_sort(pointers, n, key_length)) return;
    s4quick_sort(pointers, n, key_length);
}
