// The tree checker: walks an index from its root and verifies what every reader of the file
// relies on, reporting the first violation with the page and entry where it was found.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "engine/core/core.h"
#include "engine/file/file.h"
#include "engine/index/index.h"

namespace {

// Walks the tree depth first in key order, then follows the free list. The last key seen is
// carried from page to page, so order is checked across the whole index and not only within a
// page. The walk records each page it reaches, and the free list is held against that record, so
// the walk has to come first. Pages are copied before they are examined, and the path of the index
// is not moved.
class Checker {
  public:
    Checker(int16_t index, bool ascending_records, char* message, int32_t message_size,
            I4CheckVisit visit, void* context, I4CheckLeaves* leaves)
        : index_(index),
          h_(i4slot(index)->header),
          ascending_records_(ascending_records),
          message_(message),
          message_size_(message_size),
          visit_(visit),
          context_(context),
          leaves_(leaves) {
        // Page positions are 32-bit: a longer file is read as far as they reach.
        length_ =
            static_cast<int32_t>(std::min<int64_t>(os::length(i4slot(index)->handle), INT32_MAX));
        // The header has not been checked yet at this point: a negative length turned into size_t
        // would ask for an enormous buffer.
        prev_key_.resize(size_t(h_.key_length > 0 ? h_.key_length : 0));
    }

    // Returns the number of keys in the tree, 0 for an empty one; -1 for a violation; -2 when the
    // file's length or one of its pages could not be read.
    int32_t run() {
        if (ntx_header_check(h_) < 0) {
            fail("header: the page geometry is impossible");
            return -1;
        }
        if (length_ < 0) {
            unreadable_ = true;
            fail("the file's length cannot be had");
            return -2;
        }
        if (!page_link("header", "root", h_.root)) return -1;
        tree_.insert(h_.root);
        // Both steps report failure as false, so unreadable_ is what tells a failed read from a
        // broken tree.
        if (!walk(h_.root, 1) || !free_list()) return unreadable_ ? -2 : -1;
        return keys_;
    }

  private:
    int16_t index_;
    NtxHeader h_;
    bool ascending_records_;
    char* message_;
    int32_t message_size_;
    I4CheckVisit visit_;
    void* context_;
    I4CheckLeaves* leaves_;
    int32_t length_ = -1;
    bool unreadable_ = false;  // a page inside the file could not be read
    int32_t keys_ = 0;
    // False until the first key of the walk, which has nothing in front of it to be compared with.
    bool have_prev_ = false;
    int32_t prev_recno_ = 0;
    std::vector<uint8_t> prev_key_;
    // Page positions reached from the root, each entered before its page is read.
    std::unordered_set<int32_t> tree_;
    std::unordered_set<int32_t> free_;

    // Writes the violation into the message; false, so that every walk stops at once.
    bool fail(const char* format, ...) {
        // Without a message buffer the violation is still signalled through the result; a long
        // text is cut to the buffer's size.
        if (message_ != nullptr && message_size_ > 0) {
            va_list args;
            va_start(args, format);
            std::vsnprintf(message_, size_t(message_size_), format, args);
            va_end(args);
        }
        return false;
    }

    // The cached image of a page of this index, or null.
    const uint8_t* cached(int32_t pos) const {
        const IndexSlot* ix = i4slot(index_);
        // A page can be cached on the current path or among the released ones, and a dirty one is
        // newer than its copy in the file, so both lists are searched before the file is read.
        for (int16_t list : {ix->path, ix->released_newest})
            for (int16_t b = list; b >= 0; b = h4prev(index_state.block_pool, b))
                if (b4slot(b)->page_pos == pos) return b4slot(b)->page;
        return nullptr;
    }

    bool read(int32_t pos, uint8_t* out, int32_t count) const {
        if (const uint8_t* page = cached(pos)) {
            std::memcpy(out, page, size_t(count));
            return true;
        }
        int16_t handle = i4slot(index_)->handle;
        // A short read counts as a failure, since the rest of the buffer would be left unset.
        return u4read_upto(handle, pos, out, count) == count;
    }
    // A page that page_link found inside the file and that cannot be read: the file's fault,
    // not the tree's.
    bool unreadable(const char* what, int32_t pos) {
        unreadable_ = true;
        return fail("%s %ld: cannot be read", what, long(pos));
    }

    // Whether a link (the root, a child, a free-list link) names a page of the file.
    bool page_link(const char* where, const char* what, int32_t pos) {
        // The header lies at the start of the file, so the lowest position a page can have is
        // kNtxPageSize.
        if (pos < kNtxPageSize)
            return fail("%s: %s %ld lies before the first page", where, what, long(pos));
        if (pos % kNtxPageSize != 0)
            return fail("%s: %s %ld is not a multiple of 1024", where, what, long(pos));
        // A cached page may not have reached the file yet, so the length is not held against it.
        // Subtracting from the length avoids the overflow that pos + kNtxPageSize could have: in a
        // file of 3072 bytes the last valid position is 2048.
        if (cached(pos) == nullptr && (length_ < 0 || pos > length_ - kNtxPageSize))
            return fail("%s: %s %ld lies beyond the end of the file", where, what, long(pos));
        return true;
    }

    // Takes the next key in index order and compares it bytewise with the one before, which may
    // come from another page. Equal keys pass unless the index is unique or their records must
    // ascend; then record 7 after record 7 fails as well as 6 after 7.
    bool key(int32_t pos, int32_t i, const uint8_t* entry) {
        const uint8_t* k = ntx_entry_key(entry);
        int32_t recno = ntx_entry_recno(entry);
        if (have_prev_) {
            int cmp = std::memcmp(k, prev_key_.data(), prev_key_.size());
            if (cmp < 0)
                return fail("page %ld entry %ld: key sorts before the key in front of it",
                            long(pos), long(i));
            if (cmp == 0 && ntx_header_unique(h_))
                return fail("page %ld entry %ld: key repeated in a unique index", long(pos),
                            long(i));
            if (cmp == 0 && ascending_records_ && recno <= prev_recno_)
                return fail("page %ld entry %ld: record %ld of an equal key follows record %ld",
                            long(pos), long(i), long(recno), long(prev_recno_));
        }
        std::memcpy(prev_key_.data(), k, prev_key_.size());
        prev_recno_ = recno;
        have_prev_ = true;
        ++keys_;
        // The visitor gets each key as soon as it passes, so it may have seen many keys before a
        // later violation ends the check.
        if (visit_ != nullptr) visit_(context_, k, recno);
        return true;
    }

    // Checks one page and, through recursion, all below it; the root has depth 1. The depth limit
    // also bounds the stack, as each level keeps a whole page on it.
    bool walk(int32_t pos, int32_t depth) {
        if (depth > kNtxMaxDepth)
            return fail("page %ld: deeper than %d levels", long(pos), kNtxMaxDepth);
        uint8_t page[kNtxPageSize];
        if (!read(pos, page, kNtxPageSize)) return unreadable("page", pos);
        int32_t count = ntx_page_count(page);
        // The loops below index the offset table by this count, so it must be in range first.
        if (count < 0 || count > h_.max_items)
            return fail("page %ld: count %ld outside 0 to %d", long(pos), long(count),
                        h_.max_items);
        // Only the root may be empty, which is how an index without keys looks.
        if (count == 0 && depth > 1)
            return fail("page %ld: a page below the root holds no key", long(pos));

        // The offset table names each slot of the page once.
        const int32_t base = 2 * int32_t(h_.max_items) + 4;
        std::vector<bool> used(size_t(h_.max_items) + 1, false);
        // Slots not in use are checked too: b4insert writes a new entry into the slot named just
        // past the entries in use, and a slot named twice would let it overwrite a live key.
        for (int32_t i = 0; i <= h_.max_items; ++i) {
            int32_t off = ntx_page_offset(page, i);
            // The slots start behind the 2-byte count and max_items + 1 offsets of 2 bytes. With
            // max_items 50 and item_size 18, base is 104 and offset 140 is slot 2.
            int32_t slot = (off - base) / h_.item_size;
            if (off < base || (off - base) % h_.item_size != 0 || slot > h_.max_items)
                return fail("page %ld entry %ld: offset %ld is not a slot of the page", long(pos),
                            long(i), long(off));
            if (used[size_t(slot)])
                return fail("page %ld entry %ld: slot %ld is named twice", long(pos), long(i),
                            long(off));
            used[size_t(slot)] = true;
        }

        // The child of the first entry decides for the whole page; the loop below then holds the
        // other entries to that choice.
        bool leaf = ntx_entry_child(page + ntx_page_offset(page, 0)) == 0;
        if (leaf && leaves_ != nullptr) ++leaves_->at_depth[depth];
        char where[48];
        // Runs one past the keys, because a branch page with count keys has count + 1 children.
        // The last entry carries no key, and in a leaf its child field is not judged.
        for (int32_t i = 0; i <= count; ++i) {
            const uint8_t* entry = page + ntx_page_offset(page, i);
            int32_t child = ntx_entry_child(entry);
            if (leaf) {
                if (i < count && child != 0)
                    return fail("page %ld entry %ld: a leaf entry has child %ld", long(pos),
                                long(i), long(child));
            } else {
                std::snprintf(where, sizeof where, "page %ld entry %ld", long(pos), long(i));
                if (!page_link(where, "child", child)) return false;
                // Entered before the descent, so a link back to an ancestor is caught here instead
                // of being followed round.
                if (!tree_.insert(child).second)
                    return fail("%s: child %ld is reached a second time", where, long(child));
                // The child's subtree comes before the entry's own key, which gives index order:
                // for two keys, child 0, key 0, child 1, key 1, child 2.
                if (!walk(child, depth + 1)) return false;
            }
            if (i < count && !key(pos, i, entry)) return false;
        }
        return true;
    }

    // Follows the links until one is 0. where and what name the place that held the link being
    // checked, first the header, then the previous free page.
    bool free_list() {
        char where[48];
        std::snprintf(where, sizeof where, "header");
        const char* what = "free list";
        for (int32_t pos = h_.free_list; pos != 0;) {
            if (!page_link(where, what, pos)) return false;
            if (tree_.count(pos) != 0)
                return fail("free list page %ld: also a page of the tree", long(pos));
            // A list that runs back into itself would otherwise never end.
            if (!free_.insert(pos).second)
                return fail("free list page %ld: reached a second time", long(pos));
            uint8_t page[kNtxPageSize];
            if (!read(pos, page, kNtxPageSize)) return unreadable("free list page", pos);
            std::snprintf(where, sizeof where, "free list page %ld", long(pos));
            what = "link";
            pos = ntx_free_link(page, h_.max_items, h_.item_size);
        }
        return true;
    }

    // A page that left the tree is on the free list: every whole page of the file, and every
    // page this program has placed beyond its end so far, is in the tree or on the list.
    bool every_page_accounted() {
        const IndexSlot* ix = i4slot(index_);
        int32_t end = length_ < 0 ? 0 : length_ - length_ % kNtxPageSize;
        if (ix->append_pos > end) end = ix->append_pos;
        for (int16_t list : {ix->path, ix->released_newest})
            for (int16_t b = list; b >= 0; b = h4prev(index_state.block_pool, b))
                if (b4slot(b)->page_pos + kNtxPageSize > end)
                    end = b4slot(b)->page_pos + kNtxPageSize;
        for (int32_t pos = kNtxPageSize; pos < end; pos += kNtxPageSize)
            if (tree_.count(pos) == 0 && free_.count(pos) == 0)
                return fail("page %ld: neither in the tree nor on the free list", long(pos));
        return true;
    }
};

}  // namespace

int32_t i4check(int16_t index, bool ascending_records, char* message, int32_t message_size,
                I4CheckVisit visit, void* context, I4CheckLeaves* leaves) {
    if (leaves != nullptr) *leaves = I4CheckLeaves{};
    if (message != nullptr && message_size > 0) message[0] = '\0';
    // The constructor reads the slot without a test of its own, so an index that is not open has
    // to be turned away here.
    if (i4slot(index) == nullptr || i4slot(index)->file_name == nullptr) {
        if (message != nullptr && message_size > 0)
            std::snprintf(message, size_t(message_size), "no such index");
        return -1;
    }
    return Checker(index, ascending_records, message, message_size, visit, context, leaves).run();
}
