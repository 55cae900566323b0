// Inserting an entry at the current position of the path head, splitting a full page into two
// halves and sending the median up, and growing a new root when the root splits.
#include <cstring>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/index/index.h"

namespace {

// The file position for a new page: the head of the free list, else the end of the file. A
// free-list head is used only when it is a page behind the header inside the file whose link
// can be read (in either form of free page) and does not lead to itself. -1 after a reported
// failure.
int32_t new_page_pos(int16_t index) {
    IndexSlot* ix = i4slot(index);
    int32_t free_pos = ix->header.free_list;
    if (free_pos != 0) {
        int64_t length = os::length(ix->handle);
        if (free_pos < kNtxPageSize || (length >= 0 && free_pos > length - 4)) {
            u4error(kErrNotIndex, ix->file_name);
            return -1;
        }
        // The whole page where the file has it; a shorter tail can hold only our form's link.
        uint8_t page[kNtxPageSize] = {};
        const int32_t count = length >= 0 && length - free_pos < kNtxPageSize
                                  ? int32_t(length - free_pos)
                                  : kNtxPageSize;
        if (u4read_at(ix->handle, free_pos, page, count, kErrRead, ix->file_name) < 0) return -1;
        int32_t next = ntx_free_link(page, ix->header.max_items, ix->header.item_size);
        if (next == free_pos) {
            u4error(kErrNotIndex, ix->file_name);
            return -1;
        }
        ix->header.free_list = next;
        return free_pos;
    }
    if (ix->append_pos == 0) {
        int64_t length = os::length(ix->handle);
        if (length < 0) {
            u4error(kErrRead, ix->file_name);
            return -1;
        }
        // Page positions are 32-bit: no page can be placed behind a file this long.
        if (length > INT32_MAX - kNtxPageSize) {
            u4error(kErrNotIndex, ix->file_name);
            return -1;
        }
        ix->append_pos = static_cast<int32_t>(length);
    }
    int32_t pos = ix->append_pos;
    ix->append_pos += kNtxPageSize;
    return pos;
}

// The file positions of the new pages that an insertion at the path head needs, taken before any
// page changes, so that a failure to find one (a damaged free list, a failing read) leaves the
// index as it was. Pages are taken in the order the splits use them: the lowest split first,
// the new root last.
struct NewPages {
    int32_t pos[72];  // a split of every page of the deepest path, and a new root
    int32_t count = 0;
    int32_t used = 0;
};

int16_t reserve_pages(int16_t index, NewPages* pages) {
    IndexSlot* ix = i4slot(index);
    int32_t needed = 0;
    int16_t b = ix->path;
    while (b >= 0 && ntx_page_count(b4slot(b)->page) >= ix->header.max_items) {
        ++needed;
        b = h4prev(*b4pool(), b);
    }
    if (b < 0 && needed > 0) ++needed;  // the root splits too: a new root above it
    if (needed > int32_t(sizeof pages->pos / sizeof pages->pos[0])) {
        u4error(kErrNotIndex, ix->file_name);
        return -1;
    }
    int32_t free_list = ix->header.free_list;
    int32_t append_pos = ix->append_pos;
    for (int32_t i = 0; i < needed; ++i) {
        int32_t pos = new_page_pos(index);
        if (pos < 0) {
            ix = i4slot(index);
            ix->header.free_list = free_list;
            ix->append_pos = append_pos;
            return -1;
        }
        pages->pos[pages->count++] = pos;
    }
    return 0;
}

// The entry at position i of a block's page.
uint8_t* entry_at(int16_t block, int32_t i, int16_t item_size) {
    return ntx_page_entry(b4slot(block)->page, i, item_size);
}

// P is full: the root of the split has no parent, so a new root N takes the median M (leading
// to the lower half's page) and the entry after it, which leads to P.
int16_t grow_root(int16_t index, int16_t p, uint8_t* median, NewPages* pages) {
    int32_t old_root = b4slot(p)->page_pos;
    int16_t n = b4get(index);
    if (n < 0) return -1;
    // N goes above P on the path, so that P is the path head again with N as its parent.
    IndexSlot* ix = i4slot(index);
    ix->path = h4remove(b4pool(), n);
    h4add(b4pool(), p, n, kLinkBefore);
    if (b4up(index) < 0) u4fatal(kErrOverwritten, "b4add");
    ix = i4slot(index);
    ntx_page_init(b4slot(n)->page, ix->header.max_items, ix->header.item_size);
    if (pages->used >= pages->count) u4fatal(kErrOverwritten, "b4add");
    int32_t pos = pages->pos[pages->used++];
    b4slot(n)->page_pos = pos;
    ix->header.root = pos;
    b4insert(index, median, 0);
    // The rightmost child entry carries only its child: other readers take a record number
    // there for one more key, so it stays 0, as do the key bytes.
    std::memset(median, 0, size_t(i4slot(index)->header.item_size));
    ntx_entry_set_child(median, old_root);
    b4insert(index, median, 1);
    BlockSlot* nb = b4slot(n);
    ntx_page_set_count(nb->page, 1);
    nb->dirty = 1;
    return 0;
}

int16_t add_entry(int16_t index, const uint8_t* entry, NewPages* pages) {
    IndexSlot* ix = i4slot(index);
    const int16_t h = ix->header.half_page;
    const int16_t max_items = ix->header.max_items;
    const int16_t item_size = ix->header.item_size;
    int16_t p = ix->path;
    int16_t c = b4slot(p)->cur;
    if (ntx_page_count(b4slot(p)->page) < max_items) {
        b4insert(index, entry, c);
        return 0;
    }

    // P is full: choose the median of its entries and the new one, which moves up.
    uint8_t median[kNtxEntryKey + kNtxMaxKeyLength];
    if (c == h) {
        std::memcpy(median, entry, size_t(item_size));
    } else {
        int16_t at = c < h ? int16_t(h - 1) : h;
        const uint8_t* m = entry_at(p, at, item_size);
        if (m == nullptr) u4fatal(kErrOverwritten, "b4add");
        std::memcpy(median, m, size_t(item_size));
        b4slot(p)->cur = at;
        b4remove(index);
        b4insert(index, entry, c < h ? c : int16_t(c - 1));
    }

    // L, a copy of P, keeps the lower half on a page of its own.
    int16_t l = b4get(index);
    if (l < 0) return -1;
    BlockSlot* lb = b4slot(l);
    BlockSlot* pb = b4slot(p);
    pb->dirty = 1;
    lb->dirty = 1;
    lb->page_pos = pb->page_pos;
    lb->cur = pb->cur;
    std::memcpy(lb->page, pb->page, kNtxPageSize);
    ntx_page_set_count(lb->page, h);
    if (pages->used >= pages->count) u4fatal(kErrOverwritten, "b4add");
    int32_t pos = pages->pos[pages->used++];
    lb->page_pos = pos;
    int32_t lower_child = ntx_entry_child(median);
    ntx_entry_set_child(median, pos);
    lb->cur = h;
    uint8_t* rightmost = entry_at(l, h, item_size);
    if (rightmost == nullptr) u4fatal(kErrOverwritten, "b4add");
    ntx_entry_set_child(rightmost, lower_child);
    if (lower_child != 0) {
        // In a branch page the rightmost child entry carries only its child (see grow_root).
        ntx_entry_set_recno(rightmost, 0);
        std::memset(ntx_entry_key(rightmost), 0, size_t(item_size - kNtxEntryKey));
    }
    if (b4up(index) < 0) u4fatal(kErrOverwritten, "b4add 2");

    // P keeps the upper half, followed by its old rightmost child entry.
    pb = b4slot(p);
    int16_t count = ntx_page_count(pb->page);
    if (count > max_items) u4fatal(kErrOverwritten, "b4add 3");
    for (int32_t i = h; i <= count; ++i) {
        int16_t lower = ntx_page_offset(pb->page, i - h);
        ntx_page_set_offset(pb->page, i - h, ntx_page_offset(pb->page, i));
        ntx_page_set_offset(pb->page, i, lower);
    }
    ntx_page_set_count(pb->page, h);

    int16_t parent = b4up(index);
    if (parent == -2) return -1;
    if (parent >= 0) return add_entry(index, median, pages);
    return grow_root(index, p, median, pages);
}

}  // namespace

int16_t b4add(int16_t index, const uint8_t* entry) {
    const IndexSlot* ix = i4slot(index);
    if (ix == nullptr || ix->path < 0) return -1;
    NewPages pages;
    if (reserve_pages(index, &pages) < 0) return -1;
    return add_entry(index, entry, &pages);
}
