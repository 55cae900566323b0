// Positioning an index on the entry of a key and a record number.
#include <cstring>

#include "engine/file/file.h"
#include "engine/index/index.h"

// Seeks the first key that matches over the compared length, then steps through the run of equal
// keys until an entry carries the record number. A seek that ends on a greater key or past the
// last one is returned as it is, while every negative result, a lock held elsewhere included,
// becomes -1.
int16_t i4seek_record_bytes(int16_t index, const void* key, int16_t length, int32_t record_number) {
    int16_t rc = i4seek_bytes(index, key, length);
    if (rc < 0) return -1;
    if (rc == 2 || rc == 3) return rc;
    const IndexSlot* ix = i4slot(index);
    int16_t key_length = ix->header.key_length;
    // Clamped as in i4seek_bytes, so the run ends by the same measure: with 10-byte keys, length 3
    // compares 3 bytes and 12 compares 10.
    uint16_t len = uint16_t(length < 0 ? 0 : length > key_length ? key_length : length);
    for (;;) {
        const uint8_t* entry = b4entry(index);
        if (entry == nullptr) return -1;
        if (ntx_entry_recno(entry) == record_number) return 0;
        int32_t moved = i4skip(index, 1);
        if (moved < 0) return -1;
        if (moved == 0) return 4;
        entry = b4entry(index);
        if (entry == nullptr) return -1;
        if (u4compare(key, ntx_entry_key(entry), len) != 0) return 1;
    }
}

int16_t i4seek_record(int16_t index, const char* key, int32_t record_number) {
    const IndexSlot* ix = i4slot(index);
    if (ix == nullptr) return -1;
    return i4seek_record_bytes(index, key, int16_t(strnlen(key, size_t(ix->header.key_length))),
                               record_number);
}
