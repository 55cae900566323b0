// Adding one key with its record number to an index: the position is found with the whole key,
// and the new entry goes into a leaf after every key equal to it.
#include <cstring>

#include "engine/index/index.h"

int16_t i4add(int16_t index, const void* key, int32_t record_number) {
    IndexSlot* ix = i4slot(index);
    if (ix == nullptr) return -1;
    if (ix->filter != nullptr) {
        int16_t verdict = ix->filter();
        if (verdict != 0) return verdict;
    }
    ix = i4slot(index);
    int16_t key_length = ix->header.key_length;
    int16_t r = i4seek_record_bytes(index, key, key_length, record_number);
    if (r < 0) return -1;
    if (r == 0) return 2;
    ix = i4slot(index);
    if ((r == 1 || r == 4) && ntx_header_unique(ix->header)) return 1;

    if (r == 3 || r == 4) {
        // After the last key of the index: into the last leaf, after its last key.
        if (!b4leaf(index) && i4bottom(index) < 0) return -1;
        BlockSlot* b = b4slot(i4slot(index)->path);
        b->cur = ntx_page_count(b->page);
    }
    if (!b4leaf(index)) {
        // On a key of a branch page: the new key goes after its predecessor, in a leaf.
        if (i4skip(index, -1) != -1) return -1;
        BlockSlot* b = b4slot(i4slot(index)->path);
        b->cur = ntx_page_count(b->page);
    }
    ix = i4slot(index);
    ix->header.version = int16_t(ix->seen_version + 1);

    uint8_t entry[kNtxEntryKey + kNtxMaxKeyLength];
    ntx_entry_set_child(entry, 0);
    ntx_entry_set_recno(entry, record_number);
    std::memcpy(ntx_entry_key(entry), key, size_t(key_length));
    return b4add(index, entry) < 0 ? int16_t(-1) : int16_t(0);
}
