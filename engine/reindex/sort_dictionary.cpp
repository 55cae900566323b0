// The sort's dictionary of few distinct keys: each key kept once, each item as its key number,
// so that a rebuild of a name, a city or a code needs a few bytes a record instead of its whole
// item. Delivery sorts the keys among themselves and counts the items out key by key in the
// order added, which is the order the storage's sort gives (key bytes, then order added).
#include <algorithm>
#include <cstring>

#include "engine/file/platform.h"
#include "engine/reindex/reindex_internal.h"
#include "engine/reindex/sort_key.h"

namespace {

// The table's first size; it doubles past five eighths full, up to twice the keys it may hold.
constexpr uint32_t kFirstSlots = 1024;
// Up to this many slots the items get their key numbers at once, without the ring's wait.
constexpr uint32_t kDirectSlots = 4096;

size_t round8(size_t bytes) {
    return (bytes + 7) & ~size_t{7};
}

// The block for the laid-out capacity: false when the system has none (the sort then keeps
// its items in the storage as ever).
bool dict_begin(SortState& s) {
    SortDictionary& d = s.dict;
    // A sort laid out in runs may keep the items of all of them.
    const int64_t runs = s.planned_runs > 0 ? s.planned_runs : 1;
    d.capacity = static_cast<int32_t>(std::min<int64_t>(int64_t{s.capacity} * runs, INT32_MAX));
    d.most = std::min(kSortDictionaryMost, d.capacity);
    uint32_t slots = 1;
    while (slots < 2 * static_cast<uint32_t>(d.most))
        slots *= 2;
    const size_t key_of = round8(sizeof(uint16_t) * size_t(d.capacity));
    const size_t table = sizeof(uint32_t) * slots;
    const size_t counts = round8(sizeof(uint32_t) * size_t(d.most));
    const size_t keys = size_t(d.most) * size_t(s.item_size);
    const size_t ring = size_t(kSortDictionaryAhead) * size_t(s.item_size);
    // From calloc: the table starts empty, and pages nothing reaches stay untouched.
    d.memory = static_cast<char*>(os::alloc(key_of + table + 2 * counts + keys + ring));
    if (d.memory == nullptr) return false;
    d.key_of = reinterpret_cast<uint16_t*>(d.memory);
    d.slots = reinterpret_cast<uint32_t*>(d.memory + key_of);
    d.count = reinterpret_cast<uint32_t*>(d.memory + key_of + table);
    d.order = reinterpret_cast<uint32_t*>(d.memory + key_of + table + counts);
    d.keys = d.memory + key_of + table + 2 * counts;
    d.ring = d.keys + keys;
    d.most_slots = slots;
    d.mask = std::min(slots, kFirstSlots) - 1;
    return true;
}

// The table's slot for a key's hash: its own, or the empty one where it goes.
inline uint32_t slot_tag(uint64_t hash) {
    return (static_cast<uint32_t>(hash >> 48) | 0x8000u) << 16;
}

// Doubles the table, the keys found so far entered afresh: it grows with them, so that a few
// keys take a few cache lines.
void grow(SortState& s) {
    SortDictionary& d = s.dict;
    const uint32_t slots = 2 * (d.mask + 1);
    std::memset(d.slots, 0, sizeof(uint32_t) * slots);
    d.mask = slots - 1;
    const size_t item = static_cast<size_t>(s.item_size);
    for (int32_t k = 0; k < d.keys_found; ++k) {
        const uint64_t hash = sort_key::hash(d.keys + size_t(k) * item, s.key_length);
        uint32_t slot = static_cast<uint32_t>(hash) & d.mask;
        while (d.slots[slot] != 0)
            slot = (slot + 1) & d.mask;
        d.slots[slot] = slot_tag(hash) | static_cast<uint32_t>(k);
    }
}

// Item d.resolved gets the key number of its bytes, a new key entered: false when the table
// is full, nothing changed.
bool resolve(SortState& s, const char* bytes, uint64_t hash) {
    SortDictionary& d = s.dict;
    const size_t item = static_cast<size_t>(s.item_size);
    // A slot holds 15 bits of the hash (its top bit set, so that no slot in use is 0) above
    // the key number: the table stays small enough for the cache.
    const uint32_t tag = slot_tag(hash);
    uint32_t slot = static_cast<uint32_t>(hash) & d.mask;
    uint32_t k = 0;
    for (;; slot = (slot + 1) & d.mask) {
        const uint32_t entry = d.slots[slot];
        if (entry == 0) {
            if (d.keys_found == d.most) return false;
            k = static_cast<uint32_t>(d.keys_found++);
            std::memcpy(d.keys + k * item, bytes, static_cast<size_t>(s.key_length));
            d.slots[slot] = tag | k;
            if (uint32_t(d.keys_found) * 8 > (d.mask + 1) * 5 && d.mask + 1 < d.most_slots) grow(s);
            break;
        }
        k = entry & 0xFFFFu;
        if ((entry & 0xFFFF0000u) == tag && sort_key::equal(d.keys + k * item, bytes, s.key_length))
            break;
    }
    d.key_of[d.resolved++] = static_cast<uint16_t>(k);
    return true;
}

// The oldest item in the ring gets its key number, as resolve.
bool resolve_one(SortState& s) {
    SortDictionary& d = s.dict;
    const int32_t at = d.resolved % kSortDictionaryAhead;
    return resolve(s, d.ring + size_t(at) * size_t(s.item_size), d.ring_hash[at]);
}

}  // namespace

bool s4dict_possible() {
    return reindex_state.memory_bound != 0;
}

int16_t s4dict_put(const void* key, const void* record_number) {
    SortState& s = sort_state;
    SortDictionary& d = s.dict;
    if (d.memory == nullptr && !dict_begin(s)) return s4dict_leave();
    if (d.items >= d.capacity) return s4dict_leave();  // the storage reports what is too many
    int32_t number;
    std::memcpy(&number, record_number, 4);
    if (d.items == 0)
        d.first_number = number;
    else if (int64_t{number} != int64_t{d.first_number} + d.items)
        return s4dict_leave();
    const uint64_t hash = sort_key::hash(static_cast<const char*>(key), s.key_length);
    // While the table is small enough to stay in the cache, the item gets its key number at
    // once, from the key where it lies: no copy, no wait.
    if (d.mask < kDirectSlots && d.resolved == d.items) {
        if (!resolve(s, static_cast<const char*>(key), hash)) return s4dict_leave();
        ++d.items;
        return 1;
    }
    // The item waits in the ring while its slot comes into the cache; the oldest one gets its
    // key number now, unless the table is full.
    if (d.items - d.resolved == kSortDictionaryAhead && !resolve_one(s)) return s4dict_leave();
    const size_t item = static_cast<size_t>(s.item_size);
    const int32_t at = d.items % kSortDictionaryAhead;
    std::memcpy(d.ring + size_t(at) * item, key, static_cast<size_t>(s.key_length));
    d.ring_hash[at] = hash;
    __builtin_prefetch(d.slots + (static_cast<uint32_t>(hash) & d.mask));
    // Half way, the key its slot names and that key's count are fetched too.
    const int32_t half = d.items - kSortDictionaryAhead / 2;
    if (half >= d.resolved) {
        const uint64_t h = d.ring_hash[half % kSortDictionaryAhead];
        const uint32_t entry = d.slots[static_cast<uint32_t>(h) & d.mask];
        if (entry != 0) __builtin_prefetch(d.keys + (entry & 0xFFFFu) * item);
    }
    ++d.items;
    return 1;
}

int16_t s4dict_ready() {
    SortState& s = sort_state;
    if (!s.dict.allowed || s.dict.memory != nullptr || s.dict.items != 0) return 0;
    return dict_begin(s) ? int16_t(0) : s4dict_leave();
}

int16_t s4dict_flush() {
    SortState& s = sort_state;
    SortDictionary& d = s.dict;
    while (d.resolved < d.items)
        if (!resolve_one(s)) return s4dict_leave();
    return 0;
}

int16_t s4dict_leave() {
    SortState& s = sort_state;
    SortDictionary& d = s.dict;
    d.allowed = false;
    i4scratch_populate_pending();  // the storage is needed now: its pages get ready ahead
    s4order_ahead();               // and so does the memory that orders it
    s4lay_pointers();
    const size_t item = static_cast<size_t>(s.item_size);
    const int32_t items = d.items;
    for (int32_t i = 0; i < items; ++i) {
        const int32_t number = d.first_number + i;
        const char* const key = i < d.resolved ? d.keys + d.key_of[i] * item
                                               : d.ring + size_t(i % kSortDictionaryAhead) * item;
        // A failing store frees the sort, and the dictionary with it.
        if (s4store(key, &number) < 0) return -1;
    }
    s4dict_free();
    return 0;
}

int16_t s4dict_deliver() {
    SortState& s = sort_state;
    SortDictionary& d = s.dict;
    d.delivery = s.pointers;
    if (s.planned_runs > 0 && d.items > 0) {
        // The pointers hold one run: the order takes memory of its own, and where there is
        // none the items go the storage's way, spilled as laid out, for which memory is held.
        d.own_delivery = static_cast<SortPos*>(os::alloc(sizeof(SortPos) * size_t(d.items)));
        if (d.own_delivery == nullptr) return s4dict_leave();
        d.delivery = d.own_delivery;
    }
    const char* const keys = d.keys;
    const size_t item = static_cast<size_t>(s.item_size);
    const int32_t length = s.key_length;
    for (int32_t k = 0; k < d.keys_found; ++k)
        d.order[k] = static_cast<uint32_t>(k);
    std::sort(d.order, d.order + d.keys_found, [keys, item, length](uint32_t a, uint32_t b) {
        return sort_key::compare(keys + a * item, keys + b * item, length) < 0;
    });
    // The items per key, counted here in one pass rather than at every put, where the count
    // would be one more place in memory to fetch; then count becomes where each key's next
    // item goes, then where its items end.
    for (int32_t i = 0; i < d.items; ++i)
        ++d.count[d.key_of[i]];
    uint32_t at = 0;
    for (int32_t r = 0; r < d.keys_found; ++r) {
        const uint32_t c = d.count[d.order[r]];
        d.count[d.order[r]] = at;
        at += c;
    }
    for (int32_t i = 0; i < d.items; ++i)
        d.delivery[d.count[d.key_of[i]]++] = static_cast<SortPos>(i);
    s.distinct = d.keys_found;
    if (s.progress != nullptr) {
        u4progress_total(*s.progress, d.items);
        u4progress(*s.progress, d.items);
    }
    d.next = 0;
    d.rank = 0;
    return 0;
}

void s4dict_next(const char** out) {
    SortState& s = sort_state;
    SortDictionary& d = s.dict;
    *out = nullptr;
    if (d.next >= d.items) return;
    while (static_cast<uint32_t>(d.next) >= d.count[d.order[d.rank]])
        ++d.rank;
    const int32_t number = d.first_number + static_cast<int32_t>(d.delivery[d.next++]);
    // The key's own bytes carry the record number of the item given now.
    char* const entry = d.keys + d.order[d.rank] * static_cast<size_t>(s.item_size);
    std::memcpy(entry + s.key_length, &number, 4);
    *out = entry;
}

void s4dict_free() {
    SortDictionary& d = sort_state.dict;
    os::free(d.memory);
    os::free(d.own_delivery);
    d = SortDictionary{};
}
