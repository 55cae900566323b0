// The bottom-up build: sorted keys fill pages level by level, each page written once, whole,
// in the order in which it fills.
#include <cstring>

#include "engine/error/error.h"
#include "engine/index/index.h"
#include "engine/reindex/reindex_internal.h"

namespace {

uint8_t* level_page(const RebuildJob& job, int16_t level) {
    return job.levels + int32_t(level) * kLevelBufferSize + kLevelPageOffset;
}

// The slot that offset-table entry i of a level's page names.
uint8_t* slot(uint8_t* page, int32_t i) {
    return page + ntx_page_offset(page, i);
}

int16_t write_page(RebuildJob& job, uint8_t* page) {
    if (u4seq_write(job.writer, page, kNtxPageSize) < 0) return -1;
    job.next_page += kNtxPageSize;
    return 0;
}

// The last page written becomes the rightmost child of a branch page. The slot may hold an
// entry that an earlier page of the level left there: its record number and key are cleared,
// since other readers take a rightmost entry with a record number for a key.
void set_rightmost(const RebuildJob& job, uint8_t* page) {
    uint8_t* rightmost = slot(page, ntx_page_count(page));
    std::memset(rightmost, 0, size_t(job.item_size));
    ntx_entry_set_child(rightmost, job.next_page - kNtxPageSize);
}

}  // namespace

int16_t i4push_entry(RebuildJob& job, uint8_t* entry) {
    const int16_t v = int16_t(job.current_level + 1);
    if (v >= job.level_count) {
        u4fatal(kErrOverwritten,
                "i4push_entry");  // the level buffers were laid out for every level
        return -1;
    }
    job.current_level = v;
    uint8_t* page = level_page(job, v);
    if (v > job.highest_level) {
        ntx_page_init(page, job.max_items, job.item_size);
        job.highest_level = v;
    }
    const int16_t count = ntx_page_count(page);
    if (count >= job.max_items) {
        // The page is full: it is written, and the entry moves up as the parent's entry for it.
        std::memcpy(slot(page, count), entry, 4);
        if (write_page(job, page) < 0) return -1;
        ntx_entry_set_child(entry, job.next_page - kNtxPageSize);
        if (i4push_entry(job, entry) < 0) return -1;
        ntx_page_set_count(page, 0);
    } else {
        std::memcpy(slot(page, count), entry, size_t(job.item_size));
        ntx_page_set_count(page, int16_t(count + 1));
    }
    job.current_level = int16_t(v - 1);
    return 0;
}

int16_t i4build_tree(RebuildJob& job) {
    IndexSlot* ix = i4slot(job.index);
    if (u4seq_write_init(job.writer, ix->handle, i4stream_buffer(job), i4stream_size(job),
                         kNtxPageSize) < 0)
        return -1;
    job.current_level = job.highest_level = -1;
    job.next_page = kNtxPageSize;
    job.first = true;
    const bool unique = ntx_header_unique(ix->header);
    const size_t sort_len = size_t(job.sort_key_length);
    for (;;) {
        const char* item = nullptr;
        if (s4get(&item) < 0) return -1;
        if (unique) {
            // Equal keys come in record-number order: the first of them is the one indexed.
            while (item != nullptr && !job.first &&
                   std::memcmp(item, job.previous_key, sort_len) == 0) {
                if (core_state.unique_error != 0) {
                    u4error(kErrKeyUnique, i4name(job.index));
                    return -1;
                }
                if (s4get(&item) < 0) return -1;
            }
            if (item != nullptr) std::memcpy(job.previous_key, item, sort_len);
            job.first = false;
        }
        if (item == nullptr) break;
        int32_t recno;
        std::memcpy(&recno, item + sort_len, 4);
        if (job.highest_level >= 0 && job.current_level < 0) {
            // A leaf with room takes the entry straight into its slot; a full leaf, and the
            // first entry of all, which lays out the leaf, go through i4push_entry.
            uint8_t* leaf = level_page(job, 0);
            const int16_t count = ntx_page_count(leaf);
            if (count < job.max_items) {
                uint8_t* entry = slot(leaf, count);
                ntx_entry_set_child(entry, 0);
                ntx_entry_set_recno(entry, recno);
                std::memcpy(ntx_entry_key(entry), item, size_t(job.key_length));
                ntx_page_set_count(leaf, int16_t(count + 1));
                continue;
            }
        }
        ntx_entry_set_child(job.pending, 0);
        ntx_entry_set_recno(job.pending, recno);
        std::memcpy(ntx_entry_key(job.pending), item, size_t(job.key_length));
        if (i4push_entry(job, job.pending) < 0) return -1;
    }

    std::memset(job.pending, 0, sizeof job.pending);
    int16_t start = 0;
    if (job.highest_level < 0) {
        // No keys: one empty leaf, laid out as a page with the zero entry in its first slot.
        if (i4push_entry(job, job.pending) < 0) return -1;
        uint8_t* leaf = level_page(job, 0);
        ntx_page_set_count(leaf, 0);
        if (write_page(job, leaf) < 0) return -1;
    } else if (ntx_page_count(level_page(job, 0)) == 0) {
        // The last key went up when the last full leaf was written: the lowest level holding
        // keys gives up its last one as the leftover key.
        int16_t level = 1;
        while (level <= job.highest_level && ntx_page_count(level_page(job, level)) == 0)
            ++level;
        if (level <= job.highest_level) {
            uint8_t* page = level_page(job, level);
            int16_t count = int16_t(ntx_page_count(page) - 1);
            std::memcpy(job.pending, slot(page, count), size_t(job.item_size));
            ntx_page_set_count(page, count);
            start = count > 0 ? level : int16_t(level + 1);
        } else {
            start = int16_t(job.highest_level + 1);
        }
    }
    for (int16_t level = start; level <= job.highest_level; ++level) {
        uint8_t* page = level_page(job, level);
        if (ntx_page_count(page) == 0) continue;
        if (level > 0) set_rightmost(job, page);
        if (write_page(job, page) < 0) return -1;
    }
    ix = i4slot(job.index);
    ix->header.root = job.next_page - kNtxPageSize;
    ix->header.free_list = 0;
    ix->append_pos = 0;
    return 0;
}
