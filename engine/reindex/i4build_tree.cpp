// The bottom-up build: sorted keys fill pages level by level, each page written once, whole,
// in the order in which it completes, to a shape planned from the number of keys so that every
// leaf lies at the same depth, as the programs that share the files require.
#include <cstring>
#include <string>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/file/platform.h"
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

// The rightmost child of a branch page. The slot may hold an entry that an earlier page of the
// level left there: its record number and key are cleared, since other readers take a
// rightmost entry with a record number for a key.
void set_rightmost(const RebuildJob& job, uint8_t* page, int32_t child) {
    uint8_t* rightmost = slot(page, ntx_page_count(page));
    std::memset(rightmost, 0, size_t(job.item_size));
    ntx_entry_set_child(rightmost, child);
}

// The keys that the next page of a level takes, once the page before it is complete.
void next_page_of(const RebuildJob& job, RebuildLevel& level) {
    --level.pages_left;
    level.room = level.pages_left == 1   ? level.last
                 : level.pages_left == 2 ? level.before_last
                                         : job.max_items;
}

}  // namespace

int16_t i4plan_tree(RebuildJob& job, int32_t keys) {
    const int64_t m = job.max_items;
    const int64_t half = m / 2;
    int64_t n = keys;  // the keys of the level: all of them on the leaves
    int16_t levels = 0;
    for (;;) {
        if (levels >= job.level_count || levels >= kNtxMaxDepth) return -1;
        RebuildLevel& level = job.shape[levels++];
        // The fewest pages: each but the last full and followed by the key that goes up.
        const int64_t pages = n <= m ? 1 : (n + 1 + m) / (m + 1);
        int64_t before_last = m;
        int64_t last = n - (pages - 1) * (m + 1);
        // A last page below half full shares with the page before it, the larger half first.
        if (pages > 1 && last < half) {
            before_last = (m + last + 1) / 2;
            last = (m + last) / 2;
        }
        level.pages_left = int32_t(pages);
        level.before_last = int16_t(before_last);
        level.last = int16_t(last);
        level.room = pages == 1 ? level.last : pages == 2 ? level.before_last : int16_t(m);
        if (pages == 1) break;
        n = pages - 1;
    }
    job.planned_levels = levels;
    return 0;
}

int16_t i4push_entry(RebuildJob& job, uint8_t* entry) {
    const int16_t v = int16_t(job.current_level + 1);
    // The plan fits the level buffers, and the keys are the ones it was made for.
    if (v >= job.planned_levels) u4fatal(kErrOverwritten, "i4push_entry");
    job.current_level = v;
    uint8_t* page = level_page(job, v);
    if (v > job.highest_level) {
        ntx_page_init(page, job.max_items, job.item_size);
        job.highest_level = v;
    }
    RebuildLevel& level = job.shape[v];
    const int16_t count = ntx_page_count(page);
    if (count >= level.room) {
        // The page is complete: it is written, and the entry moves up as the parent's entry for
        // it. The last page of a level is complete only at the end.
        if (level.pages_left <= 1) u4fatal(kErrOverwritten, "i4push_entry");
        if (v > 0)
            set_rightmost(job, page, ntx_entry_child(entry));
        else
            std::memcpy(slot(page, count), entry, 4);  // a leaf's: 0
        if (write_page(job, page) < 0) return -1;
        ntx_entry_set_child(entry, job.next_page - kNtxPageSize);
        next_page_of(job, level);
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
    job.tree_buffer = static_cast<char*>(os::alloc(kTreeWriteBuffer));
    char* const buffer = job.tree_buffer != nullptr ? job.tree_buffer : i4stream_buffer(job);
    const int32_t size = job.tree_buffer != nullptr ? kTreeWriteBuffer : i4stream_size(job);
    if (u4seq_write_init(job.writer, ix->handle, buffer, size, kNtxPageSize) < 0) return -1;
    job.current_level = job.highest_level = -1;
    job.next_page = kNtxPageSize;
    job.first = true;
    const bool unique = ntx_header_unique(ix->header);
    const size_t sort_len = size_t(job.sort_key_length);
    // The sort of the last batch (and, when the sort spilled, the merge's set-up) comes before
    // the first item, or before a unique index's distinct keys are counted: a phase of its own
    // before the pages are written.
    const std::string name = ix->file_name;
    U4Progress progress;
    u4progress_begin(progress, "sorting the keys for the index " + name, job.keys);
    sort_state.progress = &progress;
    // The shape needs the number of keys the tree takes: in a unique index, the distinct ones.
    int32_t keys = job.keys;
    if (unique && s4count_distinct(&keys) < 0) {
        sort_state.progress = nullptr;
        return -1;
    }
    if (i4plan_tree(job, keys) < 0) u4fatal(kErrOverwritten, "i4build_tree");
    int64_t taken = -1;
    for (;;) {
        const char* item = nullptr;
        const int16_t got = s4get(&item);
        if (taken < 0) sort_state.progress = nullptr;
        if (got < 0) return -1;
        if (taken < 0) u4progress_begin(progress, "writing the index " + name, keys);
        u4progress(progress, ++taken);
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
            // A leaf with room takes the entry straight into its slot; a complete leaf, and the
            // first entry of all, which lays out the leaf, go through i4push_entry.
            uint8_t* leaf = level_page(job, 0);
            const int16_t count = ntx_page_count(leaf);
            if (count < job.shape[0].room) {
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
    if (job.highest_level < 0) {
        // No keys: one empty leaf, laid out as a page with the zero entry in its first slot.
        ntx_page_init(level_page(job, 0), job.max_items, job.item_size);
        job.highest_level = 0;
    }
    // The last page of every level, from the leaves up: each branch page's rightmost child is
    // the page written just before it. Every level ends on its planned last page.
    if (job.highest_level != job.planned_levels - 1) u4fatal(kErrOverwritten, "i4build_tree");
    for (int16_t level = 0; level <= job.highest_level; ++level) {
        uint8_t* page = level_page(job, level);
        const RebuildLevel& planned = job.shape[level];
        if (planned.pages_left != 1 || ntx_page_count(page) != planned.last)
            u4fatal(kErrOverwritten, "i4build_tree");
        if (level > 0) set_rightmost(job, page, job.next_page - kNtxPageSize);
        if (write_page(job, page) < 0) return -1;
    }
    ix = i4slot(job.index);
    ix->header.root = job.next_page - kNtxPageSize;
    ix->header.free_list = 0;
    ix->append_pos = 0;
    return 0;
}
