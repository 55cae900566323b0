// The bottom-up build: sorted keys fill pages level by level, each page written once, whole,
// in the order in which it fills.
#include <cstring>

#include "engine/error/error.h"
#include "engine/index/index.h"
#include "engine/reindex/reindex.h"

namespace {

uint8_t* level_page(int16_t level) {
    return reindex_state.levels + int32_t(level) * kLevelBufferSize + kLevelPageOffset;
}

// The slot that offset-table entry i of a level's page names.
uint8_t* slot(uint8_t* page, int32_t i) {
    return page + ntx_page_offset(page, i);
}

int16_t write_page(uint8_t* page) {
    if (u4seq_write(page, kNtxPageSize) < 0) return -1;
    reindex_state.next_page += kNtxPageSize;
    return 0;
}

// The last page written becomes the rightmost child of a branch page. The slot may hold an
// entry that an earlier page of the level left there: its record number and key are cleared,
// since other readers take a rightmost entry with a record number for a key.
void set_rightmost(uint8_t* page) {
    uint8_t* rightmost = slot(page, ntx_page_count(page));
    std::memset(rightmost, 0, size_t(reindex_state.item_size));
    ntx_entry_set_child(rightmost, reindex_state.next_page - kNtxPageSize);
}

}  // namespace

int16_t i4push_entry(uint8_t* entry) {
    ReindexState& r = reindex_state;
    const int16_t v = int16_t(r.current_level + 1);
    if (v >= r.level_count) {
        u4error(kErrOverwritten,
                "i4push_entry");  // the level buffers were laid out for every level
        return -1;
    }
    r.current_level = v;
    uint8_t* page = level_page(v);
    if (v > r.highest_level) {
        std::memset(page - kLevelPageOffset + 4, 0, kLevelBufferSize - 4);
        for (int32_t i = 0; i <= r.max_items; ++i)
            ntx_page_set_offset(page, i, int16_t(2 * r.max_items + 4 + i * r.item_size));
        ntx_page_set_count(page, 0);
        r.highest_level = v;
    }
    const int16_t count = ntx_page_count(page);
    if (count >= r.max_items) {
        // The page is full: it is written, and the entry moves up as the parent's entry for it.
        std::memcpy(slot(page, count), entry, 4);
        if (write_page(page) < 0) return -1;
        ntx_entry_set_child(entry, r.next_page - kNtxPageSize);
        if (i4push_entry(entry) < 0) return -1;
        ntx_page_set_count(page, 0);
    } else {
        std::memcpy(slot(page, count), entry, size_t(r.item_size));
        ntx_page_set_count(page, int16_t(count + 1));
    }
    r.current_level = int16_t(v - 1);
    return 0;
}

int16_t i4build_tree() {
    ReindexState& r = reindex_state;
    IndexSlot* ix = i4slot(r.index);
    if (u4seq_write_init(ix->handle, i4stream_buffer(), i4stream_size(), kNtxPageSize) < 0)
        return -1;
    r.current_level = r.highest_level = -1;
    r.next_page = kNtxPageSize;
    r.first = true;
    const bool unique = ix->header.unique != 0;
    const size_t sort_len = size_t(r.sort_key_length);
    for (;;) {
        const char* item = nullptr;
        if (s4get(&item) < 0) return -1;
        if (unique) {
            // Equal keys come in record-number order: the first of them is the one indexed.
            while (item != nullptr && !r.first &&
                   std::memcmp(item, r.previous_key, sort_len) == 0) {
                if (core_state.unique_error != 0) {
                    u4error(kErrKeyUnique, i4name(r.index));
                    return -1;
                }
                if (s4get(&item) < 0) return -1;
            }
            if (item != nullptr) std::memcpy(r.previous_key, item, sort_len);
            r.first = false;
        }
        if (item == nullptr) break;
        int32_t recno;
        std::memcpy(&recno, item + sort_len, 4);
        if (r.highest_level >= 0 && r.current_level < 0) {
            // A leaf with room takes the entry straight into its slot; a full leaf, and the
            // first entry of all, which lays out the leaf, go through i4push_entry.
            uint8_t* leaf = level_page(0);
            const int16_t count = ntx_page_count(leaf);
            if (count < r.max_items) {
                uint8_t* entry = slot(leaf, count);
                ntx_entry_set_child(entry, 0);
                ntx_entry_set_recno(entry, recno);
                std::memcpy(ntx_entry_key(entry), item, size_t(r.key_length));
                ntx_page_set_count(leaf, int16_t(count + 1));
                continue;
            }
        }
        ntx_entry_set_child(r.pending, 0);
        ntx_entry_set_recno(r.pending, recno);
        std::memcpy(ntx_entry_key(r.pending), item, size_t(r.key_length));
        if (i4push_entry(r.pending) < 0) return -1;
    }

    std::memset(r.pending, 0, sizeof r.pending);
    int16_t start = 0;
    if (r.highest_level < 0) {
        // No keys: one empty leaf, laid out as a page with the zero entry in its first slot.
        if (i4push_entry(r.pending) < 0) return -1;
        uint8_t* leaf = level_page(0);
        ntx_page_set_count(leaf, 0);
        if (write_page(leaf) < 0) return -1;
    } else if (ntx_page_count(level_page(0)) == 0) {
        // The last key went up when the last full leaf was written: the lowest level holding
        // keys gives up its last one as the leftover key.
        int16_t level = 1;
        while (level <= r.highest_level && ntx_page_count(level_page(level)) == 0)
            ++level;
        if (level <= r.highest_level) {
            uint8_t* page = level_page(level);
            int16_t count = int16_t(ntx_page_count(page) - 1);
            std::memcpy(r.pending, slot(page, count), size_t(r.item_size));
            ntx_page_set_count(page, count);
            start = count > 0 ? level : int16_t(level + 1);
        } else {
            start = int16_t(r.highest_level + 1);
        }
    }
    for (int16_t level = start; level <= r.highest_level; ++level) {
        uint8_t* page = level_page(level);
        if (ntx_page_count(page) == 0) continue;
        if (level > 0) set_rightmost(page);
        if (write_page(page) < 0) return -1;
    }
    ix = i4slot(r.index);
    ix->header.root = r.next_page - kNtxPageSize;
    ix->header.free_list = 0;
    ix->append_pos = 0;
    return 0;
}
