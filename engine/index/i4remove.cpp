// Removing one key with its record number. Keys leave leaf pages only: a key in a branch page
// is first replaced by its predecessor. Pages are never merged: an emptied leaf is freed and the
// key that its parent held for it goes back into the tree by an ordinary insertion.
#include <cstring>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/index/index.h"

namespace {

// The entry at position cur of a block's page, or null when it lies outside the page.
uint8_t* entry_at(int16_t index, int16_t block, int16_t cur) {
    const BlockSlot* b = b4slot(block);
    if (b == nullptr || cur < 0 || cur > ntx_page_count(b->page)) return nullptr;
    return ntx_page_entry(b4slot(block)->page, cur, i4slot(index)->header.item_size);
}

// An entry that must go back into the tree, copied out of its page.
struct SavedEntry {
    uint8_t bytes[8 + kNtxMaxKeyLength];
};

void save_entry(int16_t index, const uint8_t* entry, SavedEntry* saved) {
    std::memcpy(saved->bytes, entry, size_t(i4slot(index)->header.item_size));
}

// Puts a key that was already in the index back, without asking the filter again.
int16_t reinsert(int16_t index, const SavedEntry& saved) {
    const int16_t rc = i4add_key(index, ntx_entry_key(saved.bytes), ntx_entry_recno(saved.bytes));
    return rc == 0 ? int16_t(0) : int16_t(-1);
}

// A page that no sound tree holds, met on the way to the key: the file is damaged (320), and
// the removal fails before it changes anything. -1.
int16_t damaged(int16_t index) {
    u4error(kErrNotIndex, i4slot(index)->file_name);
    return -1;
}

// A leaf that loses its last key is freed, and its parent gives up the key that led to it (or,
// for the rightmost child, its last key). A leaf below the root whose parent holds no key, or
// that has no parent on the path, cannot be taken out so.
bool parent_can_give_up_leaf(int16_t index) {
    const IndexSlot* ix = i4slot(index);
    const BlockSlot* leaf = b4slot(ix->path);
    if (ntx_page_count(leaf->page) > 1 || leaf->page_pos == ix->header.root) return true;
    const int16_t parent = h4prev(*b4pool(), ix->path);
    return parent >= 0 && ntx_page_count(b4slot(parent)->page) > 0;
}

}  // namespace

int16_t i4remove(int16_t index, const void* key, int32_t record_number) {
    // The whole key is the position: key_length bytes, compared as memory.
    int16_t rc = i4seek_record_bytes(index, key, i4slot(index)->header.key_length, record_number);
    if (rc < 0) return -1;
    if (rc >= 1) return 1;

    // The pair sits in a branch page: its place takes the greatest smaller key, which then
    // leaves its leaf instead. The seek passed the pages down to that key, so the step back
    // finds them cached and reads nothing: anything but one step is the engine's own fault.
    const int16_t branch = b4leaf(index) ? int16_t(-1) : i4slot(index)->path;
    const int16_t cur = branch >= 0 ? b4slot(branch)->cur : int16_t(-1);
    if (branch >= 0) {
        if (entry_at(index, branch, cur) == nullptr) u4fatal(kErrOverwritten, "Routine i4remove");
        if (i4skip(index, -1) != -1) u4fatal(kErrOverwritten, "Routine i4remove 2");
        if (b4entry(index) == nullptr) return damaged(index);  // an empty leaf below the key
    }
    if (!parent_can_give_up_leaf(index)) return damaged(index);

    // Nothing has changed so far; from here on the removal goes through.
    IndexSlot* ix = i4slot(index);
    ix->header.version = int16_t(ix->seen_version + 1);
    if (branch >= 0) {
        const uint8_t* pred = b4entry(index);
        // The skip may have grown the block pool: the branch entry is looked up again.
        uint8_t* b = entry_at(index, branch, cur);
        if (b == nullptr) u4fatal(kErrOverwritten, "Routine i4remove");
        const int16_t key_length = i4slot(index)->header.key_length;
        std::memcpy(ntx_entry_key(b), ntx_entry_key(pred), size_t(key_length));
        ntx_entry_set_recno(b, ntx_entry_recno(pred));
        b4slot(branch)->dirty = 1;
    }
    return remove_key(index) < 0 ? int16_t(-1) : int16_t(0);
}

int16_t remove_key(int16_t index) {
    const int16_t leaf = i4slot(index)->path;
    if (b4slot(leaf) == nullptr || ntx_page_count(b4slot(leaf)->page) <= 0)
        u4fatal(kErrOverwritten, "remove_key");
    b4remove(index);
    const BlockSlot* l = b4slot(leaf);
    if (ntx_page_count(l->page) > 0) return 0;
    if (l->page_pos == i4slot(index)->header.root) return 0;  // an empty root leaf stays
    if (b4free_page(index) < 0) return -1;
    return remove_reference(index);
}

int16_t remove_reference(int16_t index) {
    const int16_t parent = i4slot(index)->path;
    BlockSlot* q = b4slot(parent);
    if (q == nullptr) u4fatal(kErrOverwritten, "remove_reference");
    q->dirty = 1;
    const int16_t count = ntx_page_count(q->page);
    if (count <= 0) u4fatal(kErrOverwritten, "remove_reference");

    SavedEntry s;
    if (q->cur < count) {
        // The freed page was the child of a key: the key leaves the page with its entry, and the
        // child of the entry that moves into its place is what the page still leads to there.
        const uint8_t* e = entry_at(index, parent, q->cur);
        if (e == nullptr) u4fatal(kErrOverwritten, "remove_reference 3");
        save_entry(index, e, &s);
        b4remove(index);
        e = entry_at(index, parent, b4slot(parent)->cur);
        if (e == nullptr) u4fatal(kErrOverwritten, "remove_reference 4");
        ntx_entry_set_child(s.bytes, ntx_entry_child(e));
    } else {
        // The freed page was the rightmost child: the last key's entry becomes the rightmost
        // child entry, and its key leaves the page.
        q->cur = int16_t(q->cur - 1);
        uint8_t* e = entry_at(index, parent, q->cur);
        if (e == nullptr) u4fatal(kErrOverwritten, "remove_reference 2");
        save_entry(index, e, &s);
        // A rightmost child entry carries no key: readers of other programs take a record number
        // there for one more key, so it is cleared as the insertion and the rebuild write it.
        ntx_entry_set_recno(e, 0);
        std::memset(ntx_entry_key(e), 0, size_t(i4slot(index)->header.key_length));
        ntx_page_set_count(b4slot(parent)->page, int16_t(count - 1));
    }

    q = b4slot(parent);
    if (ntx_page_count(q->page) > 0) return reinsert(index, s);

    // No key is left: the page is only a link to its single child, which takes its place.
    q->cur = 0;
    if (entry_at(index, parent, 0) == nullptr) u4fatal(kErrOverwritten, "remove_reference 3");
    const int32_t child = ntx_entry_child(s.bytes);
    const bool was_root = q->page_pos == i4slot(index)->header.root;
    if (b4free_page(index) < 0) {
        // The page stays in the tree as a link to its child; the key that left it still goes
        // back, so that no other record loses its entry.
        reinsert(index, s);
        return -1;
    }
    if (was_root) {
        i4slot(index)->header.root = child;  // the tree is one level lower
    } else {
        const int16_t grand = i4slot(index)->path;
        uint8_t* g = b4entry(index);
        if (g == nullptr) u4fatal(kErrOverwritten, "remove_reference 4");
        ntx_entry_set_child(g, child);
        b4slot(grand)->dirty = 1;
    }
    return reinsert(index, s);
}
