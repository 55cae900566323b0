// The in-memory sort for batches with few distinct keys (a name, a city, a code): one pass
// over the storage finds each item's key in a table of the keys seen, the distinct keys are
// sorted among themselves, and the items are counted out in that order. Items come in storage
// order and keep it within a key, so the order is (key bytes unsigned, offset), the
// quicksort's.
#include <algorithm>
#include <cstring>

#include "engine/file/platform.h"
#include "engine/reindex/reindex_internal.h"
#include "engine/reindex/sort_key.h"

namespace {

constexpr uint32_t kEmpty = 0xFFFFFFFF;

}  // namespace

bool s4distinct_sort(SortPos* pointers, int32_t n, int16_t key_length) {
    if (n < 2) return false;
    // The items must lie one behind the other in storage order, so that the pass reads the
    // storage front to back and the result can be written over the pointers.
    const SortPos base = pointers[0], stride = pointers[1] - pointers[0];
    if (pointers[1] <= pointers[0]) return false;
    for (int32_t i = 2; i < n; ++i)
        if (pointers[i] != pointers[i - 1] + stride) return false;
    const int32_t limit = std::min(kSortDistinctMost, n / kSortDistinctShare);
    if (limit < 1) return false;
    int32_t slots = 1;
    while (slots < 2 * limit)
        slots *= 2;
    // The item's key number; per slot of the table a first item, its hash's high half and its
    // key number; per key its first item, its count and the keys in order.
    const size_t bytes = sizeof(uint16_t) * size_t(n + (n & 1)) +
                         2 * sizeof(uint32_t) * size_t(slots) + sizeof(uint16_t) * size_t(slots) +
                         3 * sizeof(uint32_t) * size_t(limit);
    void* memory = os::alloc(bytes);
    if (memory == nullptr) return false;
    auto* const key_of = static_cast<uint16_t*>(memory);
    auto* const slot_item = reinterpret_cast<uint32_t*>(key_of + n + (n & 1));
    uint32_t* const slot_tag = slot_item + slots;
    auto* const slot_key = reinterpret_cast<uint16_t*>(slot_tag + slots);
    auto* const first = reinterpret_cast<uint32_t*>(slot_key + slots);
    uint32_t* const count = first + limit;
    uint32_t* const order = count + limit;
    std::fill(slot_item, slot_item + slots, kEmpty);

    const char* const storage = sort_state.storage;
    const size_t length = static_cast<size_t>(key_length);
    const uint32_t mask = static_cast<uint32_t>(slots - 1);
    int32_t keys = 0;
    bool few = true;
    for (int32_t i = 0; i < n && few; ++i) {
        const SortPos pos = base + static_cast<SortPos>(i) * stride;
        const char* const key = storage + pos;
        const uint64_t hash = sort_key::hash(key, key_length);
        const uint32_t tag = static_cast<uint32_t>(hash >> 32);
        uint32_t slot = static_cast<uint32_t>(hash) & mask;
        while (slot_item[slot] != kEmpty &&
               (slot_tag[slot] != tag || std::memcmp(storage + slot_item[slot], key, length) != 0))
            slot = (slot + 1) & mask;
        if (slot_item[slot] == kEmpty) {
            if (keys == limit) {
                few = false;
                break;
            }
            slot_item[slot] = pos;
            slot_tag[slot] = tag;
            slot_key[slot] = static_cast<uint16_t>(keys);
            first[keys] = pos;
            count[keys] = 0;
            ++keys;
        }
        const uint16_t k = slot_key[slot];
        key_of[i] = k;
        ++count[k];
    }
    if (few) {
        for (int32_t k = 0; k < keys; ++k)
            order[k] = static_cast<uint32_t>(k);
        std::sort(order, order + keys, [storage, length, first](uint32_t a, uint32_t b) {
            return std::memcmp(storage + first[a], storage + first[b], length) < 0;
        });
        // count becomes where each key's next item goes.
        uint32_t at = 0;
        for (int32_t r = 0; r < keys; ++r) {
            const uint32_t c = count[order[r]];
            count[order[r]] = at;
            at += c;
        }
        for (int32_t i = 0; i < n; ++i)
            pointers[count[key_of[i]]++] = base + static_cast<SortPos>(i) * stride;
        sort_state.sorted_distinct = keys;
    }
    os::free(memory);
    return few;
}
