// The two primitives of every page change: inserting an entry at a position of the path head's
// page, and removing the entry at its current position. Entries never move inside the page; only
// the 16-bit offset table is rearranged.
#include <cstring>

#include "engine/error/error.h"
#include "engine/index/index.h"

void b4insert(int16_t index, const uint8_t* entry, int16_t position) {
    const IndexSlot* ix = i4slot(index);
    BlockSlot* p = b4slot(ix->path);
    int16_t c = ntx_page_count(p->page);
    int16_t item_size = ix->header.item_size;
    // The first slot not in use; a slot may end exactly at the end of the page.
    int32_t slot = ntx_page_offset(p->page, c + 1);
    if (c < 0 || c >= ix->header.max_items || position < 0 || position > c || slot < 0 ||
        slot + item_size > kNtxPageSize)
        u4fatal(kErrOverwritten, "b4insert");
    for (int32_t i = c; i >= position; --i)
        ntx_page_set_offset(p->page, i + 1, ntx_page_offset(p->page, i));
    ntx_page_set_offset(p->page, position, int16_t(slot));
    std::memcpy(p->page + slot, entry, size_t(item_size));
    ntx_page_set_count(p->page, int16_t(c + 1));
    p->dirty = 1;
}

int16_t b4remove(int16_t index) {
    const IndexSlot* ix = i4slot(index);
    if (ix == nullptr || ix->path < 0) return -1;
    BlockSlot* p = b4slot(ix->path);
    int16_t max_items = ix->header.max_items;
    int16_t count = int16_t(ntx_page_count(p->page) - 1);
    ntx_page_set_count(p->page, count);
    p->dirty = 1;
    if (p->cur < 0 || p->cur > max_items || count < 0) u4fatal(kErrOverwritten, "b4remove");
    int16_t slot = ntx_page_offset(p->page, p->cur);
    for (int32_t i = p->cur; i < max_items; ++i)
        ntx_page_set_offset(p->page, i, ntx_page_offset(p->page, i + 1));
    ntx_page_set_offset(p->page, max_items, slot);
    const uint8_t* removed = ntx_page_entry(p->page, max_items, ix->header.item_size);
    return int16_t(count + (removed != nullptr && ntx_entry_child(removed) != 0 ? 1 : 0));
}
