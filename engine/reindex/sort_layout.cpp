// Laying out the sort's memory: the fewest runs whose pointers, run descriptors and item
// storage all fit in the arena at once.
#include <algorithm>

#include "engine/file/platform.h"
#include "engine/reindex/reindex_internal.h"

int16_t s4init(int32_t count, int16_t key_length, int16_t recno_length) {
    SortState& s = sort_state;
    m4save(&s.saved_arena);
    s.arena_saved = 1;
    s.key_length = key_length;
    s.recno_length = recno_length;
    s.item_size = static_cast<int16_t>(key_length + recno_length);
    s.first_get = 1;
    s.distinct = -1;
    s.ordered = false;
    s.chained = false;
    s.spool = -1;
    s.count = 0;
    count = std::max(count, int32_t{0});  // a negative announcement lays out for none
    s4dict_free();
    // The dictionary of few keys comes first, in memory or laid out in runs; the storage and
    // its runs are used as laid out once the sort leaves it.
    const bool dictionary = recno_length == 4 && s4dict_possible();
    if (s4alloc(0, count, s.item_size, false) == 0) {
        s.dict.allowed = dictionary;
        if (!s.dict.allowed) {
            s4lay_pointers();
        } else if (reindex_state.populate_pending) {
            // The region waits for the sort to leave the dictionary; its delivery needs the
            // pointers in any case, which get ready meanwhile.
            os::populate_ahead(s.pointers, sizeof(SortPos) * (size_t(s.capacity) + 1));
        }
        return 0;
    }
    for (int16_t k = 2; k <= kSortMaxRuns; ++k) {
        m4restore(&s.saved_arena);
        if (s4alloc(k, count, s.item_size) == 0) {
            s.dict.allowed = dictionary;
            return k;
        }
    }
    s4free();
    return -2;
}

int16_t s4alloc(int16_t runs, int32_t count, int16_t item_size, bool lay) {
    SortState& s = sort_state;
    s.runs_written = 0;
    s.last_run_bytes = 0;
    s.planned_runs = runs;
    int64_t capacity = runs <= 1 ? count : (int64_t{count} + runs - 1) / runs;
    int64_t slots = capacity + 1;
    int64_t storage_bytes = slots * item_size;
    // A layout beyond what 32-bit sizes hold cannot fit in the arena either.
    if (item_size <= 0 || slots > INT32_MAX / 4 || storage_bytes > INT32_MAX) return -1;
    s.capacity = static_cast<int32_t>(capacity);
    s.bytes_per_run = static_cast<int32_t>(capacity * item_size);
    s.pointers = static_cast<SortPos*>(m4take(static_cast<int32_t>(slots), sizeof(SortPos)));
    if (s.pointers == nullptr) return -1;
    s.runs = static_cast<SortRun*>(m4take(runs, sizeof(SortRun)));
    if (s.runs == nullptr) return -1;
    s.storage = static_cast<char*>(m4take(static_cast<int32_t>(storage_bytes), 1));
    if (s.storage == nullptr) return -1;
    if (lay) s4lay_pointers();
    m4mark();
    return 0;
}

void s4lay_pointers() {
    // The first only: s4store lays each next one as its item comes, so that a large layout's
    // pointers are not all faulted in at once before the first item.
    sort_state.pointers[0] = 0;
}
