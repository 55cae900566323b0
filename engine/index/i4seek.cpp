// Positioning an index on the first key not less than a search key.
#include <cstring>

#include "engine/core/core.h"
#include "engine/file/file.h"
#include "engine/index/index.h"

int16_t i4seek_bytes(int16_t index, const void* key, int16_t length) {
    int16_t rc = i4lock(index, core_state.lock_wait);
    if (rc < 0) return rc;
    while (b4up(index) >= 0) {
    }
    if (i4slot(index)->path < 0 && b4down(index, -1) < 0) return -1;
    for (;;) {
        rc = b4search_bytes(index, key, length);
        if (rc < 0) return -1;
        if (b4leaf(index)) break;
        if (b4down(index, -1) < 0) return -1;
    }
    if (rc != 3) return rc;

    // Every key of the leaf is smaller: the next greater key, if any, is the first branch key
    // above whose entry the climb passes on the left.
    const IndexSlot* ix = i4slot(index);
    int16_t key_length = ix->header.key_length;
    uint16_t len = uint16_t(length < 0 ? 0 : length > key_length ? key_length : length);
    for (;;) {
        int16_t head = b4up(index);
        if (head < 0) return 3;
        const BlockSlot* b = b4slot(head);
        if (b->cur < ntx_page_count(b->page)) {
            const uint8_t* entry = b4entry(index);
            if (entry == nullptr) return -1;
            if (u4compare(key, ntx_entry_key(entry), len) != 0) return 2;
            return len == key_length ? 0 : 1;
        }
    }
}

int16_t i4seek(int16_t index, const char* text) {
    const IndexSlot* ix = i4slot(index);
    if (ix == nullptr) return -1;
    return i4seek_bytes(index, text, int16_t(strnlen(text, size_t(ix->header.key_length))));
}
