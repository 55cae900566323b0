// Giving a page that left the tree to the index's free list.
#include <cstring>

#include "engine/core/core.h"
#include "engine/index/index.h"

int16_t b4free_page(int16_t index) {
    IndexSlot* ix = i4slot(index);
    const int16_t block = ix->path;
    BlockSlot* f = b4slot(block);
    if (f == nullptr) return -1;
    // The page's first four bytes (its count and first offset) become the free-list link.
    uint8_t kept[4];
    std::memcpy(kept, f->page, sizeof kept);
    le_put32(f->page, static_cast<uint32_t>(ix->header.free_list));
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
