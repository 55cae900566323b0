// The current path of an index: descending from the root, going back up, and the current entry.
#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/index/index.h"

namespace {

char** blocks() {
    return &index_state.block_pool;
}

// Takes a block of the released list back onto the path.
void reuse_released(int16_t index, int16_t block) {
    IndexSlot* ix = i4slot(index);
    // Both ends are noted before the block leaves the list, because it can be either or both.
    bool newest = ix->released_newest == block;
    bool oldest = ix->released_oldest == block;
    int16_t neighbour = h4remove(blocks(), block);
    if (newest) ix->released_newest = neighbour;
    // A block that was both ends was the only one, so the oldest becomes -1 too.
    if (oldest) ix->released_oldest = newest ? -1 : neighbour;
    ix->released_count--;
    h4add(blocks(), ix->path, block, kLinkAfter);
    ix->path = block;
}

}  // namespace

// The current entry of the deepest path page, or null. cur may equal the count, since a branch has
// one child beyond its keys: with 3 keys, 0 to 3 pass and 4 gives null.
uint8_t* b4entry(int16_t index) {
    IndexSlot* ix = i4slot(index);
    if (ix == nullptr || ix->path < 0) return nullptr;
    BlockSlot* b = b4slot(ix->path);
    if (b->cur < 0 || b->cur > ntx_page_count(b->page)) return nullptr;
    return ntx_page_entry(b->page, b->cur, ix->header.item_size);
}

int16_t b4leaf(int16_t index) {
    IndexSlot* ix = i4slot(index);
    if (ix == nullptr || ix->path < 0) return 0;
    const BlockSlot* b = b4slot(ix->path);
    const uint8_t* first = ntx_page_entry(b->page, 0, ix->header.item_size);
    return first != nullptr && ntx_entry_child(first) == 0 ? 1 : 0;
}

// Returns the block of the page reached, -1 when there is no entry or child to follow, -2 when the
// read failed, or -3 when b4get gave no block.
int16_t b4down(int16_t index, int16_t direction) {
    IndexSlot* ix = i4slot(index);
    int32_t target;
    if (ix->path < 0) {
        target = ix->header.root;
    } else {
        const uint8_t* entry = b4entry(index);
        if (entry == nullptr) return -1;
        target = ntx_entry_child(entry);
        if (target <= 0) return -1;
    }

    // A page that b4up released is found by its file position and reused without a read.
    int16_t found = ix->released_newest;
    while (found >= 0 && b4slot(found)->page_pos != target)
        found = h4prev(*blocks(), found);
    if (found >= 0) {
        reuse_released(index, found);
    } else {
        int16_t block = b4get(index);
        if (block < 0) return -3;
        ix = i4slot(index);
        BlockSlot* b = b4slot(block);
        if (u4read_at(ix->handle, target, b->page, kNtxPageSize, kErrRead, ix->file_name) < 0)
            return -2;
        b->page_pos = target;
    }

    ix = i4slot(index);
    BlockSlot* head = b4slot(ix->path);
    int16_t count = ntx_page_count(head->page);
    if (direction < 0)
        head->cur = 0;
    else
        head->cur = b4leaf(index) ? int16_t(count - 1) : count;
    return ix->path;
}

// Moves the deepest page to the released list with its contents and dirty mark, so i4flush still
// writes it. At the root it returns -1 and leaves the path unchanged.
int16_t b4up(int16_t index) {
    IndexSlot* ix = i4slot(index);
    if (ix->path < 0) return -2;
    int16_t head = ix->path;
    if (h4prev(*blocks(), head) < 0) return -1;
    ix->path = h4remove(blocks(), head);
    h4add(blocks(), ix->released_newest, head, kLinkAfter);
    ix->released_newest = head;
    if (ix->released_oldest < 0) ix->released_oldest = head;
    ix->released_count++;
    return ix->path;
}
