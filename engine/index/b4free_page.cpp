// Giving a page that left the tree to the index's free list.
#include <cstring>

#include "engine/core/core.h"
#include "engine/index/index.h"

int16_t b4free_page(int16_t index) {
    IndexSlot* ix = i4slot(index);
    const int16_t block = ix->path;
    BlockSlot* f = b4slot(block);
    if (f == nullptr) return -1;
    // The page's first four bytes (its count and first offset) become the free-list link, in
    // the form that reads back alike by the rule for both forms.
    uint8_t kept[kNtxPageSize];
    std::memcpy(kept, f->page, sizeof kept);
    ntx_set_free_link(f->page, ix->header.free_list, ix->header.max_items, ix->header.item_size);
    if (b4write(index, block) < 0) {
        // The list stays as it was, and the page stays on the path as it is in memory, to be
        // written later: the file may hold a part of the failed write.
        f = b4slot(block);
        std::memcpy(f->page, kept, sizeof kept);
        f->dirty = 1;
        return -1;
    }
    ix = i4slot(index);
    ix->header.free_list = b4slot(block)->page_pos;
    ix->path = h4free(&index_state.block_pool, block);
    return 0;
}
