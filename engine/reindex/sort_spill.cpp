// Ending a batch: sort its pointers, then either keep it for in-memory delivery or write it
// as one run of the spool file; after the last run, set up the merge buffers.
#include <cstring>

#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/reindex/reindex_internal.h"

namespace {

// Moves the items into their sorted order in place, following each cycle of the permutation
// through the spare slot, so that the run goes out with a single write.
void put_in_storage_order() {
    SortState& s = sort_state;
    const SortPos spare = static_cast<SortPos>(s.capacity) * static_cast<SortPos>(s.item_size);
    const size_t size = static_cast<size_t>(s.item_size);
    for (int32_t d = 0; d < s.count; ++d) {
        const SortPos home = static_cast<SortPos>(d) * static_cast<SortPos>(s.item_size);
        if (s.pointers[d] == home) continue;
        std::memcpy(s.storage + spare, s.storage + s.pointers[d], size);
        SortPos a = s.pointers[d];
        s.pointers[d] = spare;
        do {
            const int32_t i = static_cast<int32_t>(a / static_cast<SortPos>(s.item_size));
            std::memcpy(s.storage + a, s.storage + s.pointers[i], size);
            const SortPos next = s.pointers[i];
            s.pointers[i] = a;
            a = next;
        } while (a != spare);
    }
}

}  // namespace

int16_t s4spill(int32_t n, bool final) {
    SortState& s = sort_state;
    ++s.runs_written;
    s4sort_ptrs(s.pointers, n, s.key_length);
    if (final && s.runs_written == 1) {
        s.planned_runs = 0;  // everything fitted: deliver straight from the sorted pointers
        s.capacity = s.count;
        s.distinct = s.sorted_distinct;
        return 0;
    }
    if (s.planned_runs < s.runs_written) {
        u4error(kErrSortRecords);
        s4free();
        return -1;
    }
    if (s.runs_written == 1) {
        std::memcpy(s.spool_name, "T4", 3);
        s.spool = s4temp_create(s.spool_name);
        if (s.spool < 0) {
            s4free();
            return -1;
        }
        if (s4spool_seek(0) < 0) return -1;
    }
    put_in_storage_order();
    if (s4spool_write(s.storage, s.count * s.item_size) < 0) return -1;
    if (!final) return 0;
    s.last_run_bytes = s.count * s.item_size;

    s.buffer_bytes = s.bytes_per_run / s.runs_written;
    s.items_per_buffer = s.buffer_bytes / s.item_size;
    s.buffer_bytes = s.items_per_buffer * s.item_size;
    if (s.items_per_buffer == 0) {
        s4free();  // first: the report ends the program, which must not leave the spool file
        u4fatal(kErrMemory, "Reindexing a File");
        return -1;
    }
    return s4merge_start();
}

int16_t s4merge_start() {
    SortState& s = sort_state;
    s.planned_runs = s.runs_written;
    s.tree.leaves = 0;  // built at the first item given
    s.current_run = 0;
    for (int16_t i = 0; i < s.runs_written; ++i) {
        s.runs[i].consumed = 0;
        s.runs[i].run_number = i;
        if (s4refill(i) < 0) return -1;
    }
    return 0;
}
