// Adding items: kept in the dictionary of few keys while the sort may, else copied into the
// next free slot; a full memory is sorted and spilled as a run.
#include <algorithm>
#include <cstring>

#include "engine/error/error.h"
#include "engine/reindex/reindex_internal.h"

int16_t s4put(const void* key, const void* record_number) {
    SortState& s = sort_state;
    // A freed sort, or one already delivering, has no slots to fill: a put now would write
    // over memory that is given back or still being delivered.
    if (s.planned_runs < 0 || s.first_get == 0) {
        u4fatal(kErrOverwritten, "s4put");
        return -1;
    }
    if (s.dict.allowed) {
        const int16_t kept = s4dict_put(key, record_number);
        if (kept != 0) return kept > 0 ? int16_t(0) : int16_t(-1);
    }
    return s4store(key, record_number);
}

int32_t s4put_room(int32_t first_number) {
    const SortState& s = sort_state;
    if (s.planned_runs < 0 || s.first_get == 0) return 0;
    if (s.dict.allowed) {
        // The dictionary keeps them while it has room for each as a new key (the items that
        // wait in the ring may be new keys too) and their numbers follow on; a dictionary not
        // yet begun asks the system for its block.
        const SortDictionary& d = s.dict;
        if (d.memory == nullptr ||
            (d.items != 0 && int64_t{first_number} != int64_t{d.first_number} + d.items))
            return 0;
        const int32_t keys = d.most - d.keys_found - (d.items - d.resolved);
        return std::max(0, std::min(d.capacity - d.items, keys));
    }
    return std::max(0, s.capacity - s.count);
}

int16_t s4store(const void* key, const void* record_number) {
    SortState& s = sort_state;
    while (s.count >= s.capacity) {
        if (s4spill(s.capacity, false) < 0) return -1;
        s.count = 0;
    }
    // While a batch fills, its pointers are in storage order: each is laid as its item comes,
    // with the one behind it (the sentinel's place), so that none are touched ahead of the items.
    const SortPos at = static_cast<SortPos>(s.count) * static_cast<SortPos>(s.item_size);
    s.pointers[s.count] = at;
    s.pointers[s.count + 1] = at + static_cast<SortPos>(s.item_size);
    char* item = s.storage + at;
    std::memcpy(item, key, static_cast<size_t>(s.key_length));
    if (s.recno_length == 4)
        std::memcpy(item + s.key_length, record_number, 4);  // the usual size, copied inline
    else
        std::memcpy(item + s.key_length, record_number, static_cast<size_t>(s.recno_length));
    ++s.count;
    return 0;
}
