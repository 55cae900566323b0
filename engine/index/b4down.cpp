// The current path of an index: descending from the root, going back up, and the current entry.
#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/index/index.h"

namespace {

// Gives the path head's block back to the pool; its parent becomes the path head.
void drop_head(int16_t index) {
    IndexSlot* ix = i4slot(index);
    ix->path = h4free(b4pool(), ix->path);
}

// Takes a block of the released list back onto the path.
void reuse_released(int16_t index, int16_t block) {
    IndexSlot* ix = i4slot(index);
    bool newest = ix->released_newest == block;
    bool oldest = ix->released_oldest == block;
    int16_t neighbour = h4remove(b4pool(), block);
    if (newest) ix->released_newest = neighbour;
    if (oldest) ix->released_oldest = newest ? -1 : neighbour;
    ix->released_count--;
    h4add(b4pool(), ix->path, block, kLinkAfter);
    ix->path = block;
}

// Whether the target page may be brought onto the path: it lies behind the header and is not
// already on the path (a cycle), and the path is not already as deep as any real tree.
bool descent_allowed(int16_t index, int32_t target) {
    if (target < kNtxPageSize) return false;
    int32_t depth = 0;
    for (int16_t b = i4slot(index)->path; b >= 0; b = h4prev(*b4pool(), b)) {
        if (b4slot(b)->page_pos == target || ++depth >= kNtxMaxDepth) return false;
    }
    return true;
}

// Whether a page read from the file can be used as it is: its count fits the geometry, every
// slot of its offset table lies inside the page behind the table, and its children agree with
// its kind (a leaf's keys have none, every entry of a branch page has one behind the header).
bool page_usable(const NtxHeader& h, const uint8_t* page) {
    int16_t count = ntx_page_count(page);
    if (count < 0 || count > h.max_items) return false;
    int32_t slots_begin = 2 * int32_t(h.max_items) + 4;
    for (int32_t i = 0; i <= h.max_items; ++i) {
        int32_t off = ntx_page_offset(page, i);
        if (off < slots_begin || off + h.item_size > kNtxPageSize) return false;
    }
    bool leaf = ntx_entry_child(page + ntx_page_offset(page, 0)) == 0;
    for (int32_t i = 0; i <= count; ++i) {
        int32_t child = ntx_entry_child(page + ntx_page_offset(page, i));
        if (leaf ? (i < count && child != 0) : child < kNtxPageSize) return false;
    }
    return true;
}

}  // namespace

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

int16_t b4down(int16_t index, int16_t direction) {
    IndexSlot* ix = i4slot(index);
    if (ix == nullptr) return -1;
    int32_t target;
    if (ix->path < 0) {
        target = ix->header.root;
    } else {
        const uint8_t* entry = b4entry(index);
        if (entry == nullptr) return -1;
        target = ntx_entry_child(entry);
        if (target <= 0) return -1;
    }

    if (!descent_allowed(index, target)) {
        u4error(kErrNotIndex, ix->file_name);
        return -2;
    }

    int16_t found = ix->released_newest;
    while (found >= 0 && b4slot(found)->page_pos != target)
        found = h4prev(*b4pool(), found);
    if (found >= 0) {
        reuse_released(index, found);
    } else {
        int16_t block = b4get(index);
        if (block < 0) return -3;
        ix = i4slot(index);
        BlockSlot* b = b4slot(block);
        if (u4read_upto(ix->handle, target, b->page, kNtxPageSize) != kNtxPageSize) {
            const int why = os::last_error();  // the read's reason, before the length's call
            // A page beyond the end of the file is a damaged link, not a failing read.
            int64_t length = os::length(ix->handle);
            if (length >= 0 && target > length - kNtxPageSize) {
                drop_head(index);
                u4error(kErrNotIndex, i4slot(index)->file_name);
                return -2;
            }
            // Nothing may take the bytes that came for a page of the tree.
            drop_head(index);
            os::set_last_error(why);
            u4error(kErrRead, i4slot(index)->file_name);
            return -2;
        }
        if (!page_usable(ix->header, b->page)) {
            drop_head(index);  // nothing may use the damaged page
            u4error(kErrNotIndex, i4slot(index)->file_name);
            return -2;
        }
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

int16_t b4up(int16_t index) {
    IndexSlot* ix = i4slot(index);
    if (ix == nullptr || ix->path < 0) return -2;
    int16_t head = ix->path;
    if (h4prev(*b4pool(), head) < 0) return -1;
    ix->path = h4remove(b4pool(), head);
    h4add(b4pool(), ix->released_newest, head, kLinkAfter);
    ix->released_newest = head;
    if (ix->released_oldest < 0) ix->released_oldest = head;
    ix->released_count++;
    return ix->path;
}
