// Searching the path head's page for the first entry not less than a key.
#include <cstring>

#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/index/index.h"

int16_t b4search_bytes(int16_t index, const void* key, int16_t length) {
    IndexSlot* ix = i4slot(index);
    if (ix == nullptr) return -1;
    if (ix->path < 0 && b4down(index, -1) < 0) return -1;
    ix = i4slot(index);
    BlockSlot* b = b4slot(ix->path);
    int16_t key_length = ix->header.key_length;
    uint16_t len = uint16_t(length < 0 ? 0 : length > key_length ? key_length : length);
    int32_t c = ntx_page_count(b->page);
    if (c <= 0) {
        b->cur = 0;
        return 3;
    }
    // Bisection that ends on the first entry not less than the key, also among equal keys.
    int32_t lo = -1, hi = c;
    for (;;) {
        int32_t mid = (lo + hi) / 2;
        const uint8_t* entry = ntx_page_entry(b->page, mid, ix->header.item_size);
        if (entry == nullptr) {  // pages are checked when read: this one was changed since
            u4error(kErrNotIndex, ix->file_name);
            return -1;
        }
        int16_t cmp = u4compare(key, ntx_entry_key(entry), len);
        if (cmp == 0) {
            if (lo + 1 >= mid) {
                b->cur = int16_t(mid);
                return len == key_length ? 0 : 1;
            }
            hi = mid + 1;
            continue;
        }
        if (cmp < 0)
            hi = mid;
        else
            lo = mid;
        if (hi - 1 <= lo) break;
    }
    if (lo < c - 1) {
        b->cur = int16_t(hi);
        return 2;
    }
    b->cur = int16_t(c);
    return 3;
}

int16_t b4search(int16_t index, const char* text) {
    const IndexSlot* ix = i4slot(index);
    if (ix == nullptr) return -1;
    return b4search_bytes(index, text, int16_t(strnlen(text, size_t(ix->header.key_length))));
}
