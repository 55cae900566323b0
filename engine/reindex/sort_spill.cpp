// Ending a batch: sort its pointers, then either keep it for in-memory delivery or write it
// as one run of the spool file; after the last run, set up the merge buffers.
#include <algorithm>
#include <cstring>

#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/reindex/reindex_internal.h"
#include "engine/reindex/sort_key.h"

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

// A run larger than this goes out gathered in key order through a buffer of its own, where
// moving its items in place would chase them all over memory a second time.
constexpr int64_t kGatherAbove = int64_t{1} << 20;
// The buffer: whole pieces of the spool's writes, so that the run goes out in the same writes.
constexpr int32_t kGatherPieces = 16;

// Writes the batch's items in sorted order through a buffer, fetching each some items ahead,
// then sets the pointers back to storage order for the next batch: 0, -1 after the report (the
// sort ended), or 1 when no buffer could be had (nothing done).
int16_t write_gathered() {
    SortState& s = sort_state;
    const int32_t size = kSortSpoolPiece * kGatherPieces;
    char* const buffer = static_cast<char*>(os::alloc(size_t(size)));
    if (buffer == nullptr) return 1;
    constexpr int32_t kAhead = 32;
    const size_t item = static_cast<size_t>(s.item_size);
    SpoolGather out{buffer, size};
    int16_t rc = 0;
    for (int32_t d = 0; d < s.count && rc == 0; ++d) {
        if (d + kAhead < s.count) __builtin_prefetch(s.storage + s.pointers[d + kAhead]);
        rc = out.put(s.storage + s.pointers[d], item);
    }
    if (rc == 0) rc = out.finish();
    os::free(buffer);
    if (rc < 0) return -1;
    for (int32_t d = 0; d < s.count; ++d)
        s.pointers[d] = static_cast<SortPos>(d) * static_cast<SortPos>(s.item_size);
    return 0;
}

// Keeps whether every run so far begins at or above the end of the one before it, and the last
// key of this one (whose lowest and highest items are given) for the next.
void note_chain(const char* lowest, const char* highest) {
    SortState& s = sort_state;
    if (s.runs_written == 1)
        s.chained = s.key_length <= kNtxMaxKeyLength;
    else if (s.chained)
        s.chained = sort_key::compare(lowest, s.chain_key, s.key_length) >= 0;
    if (s.chained) std::memcpy(s.chain_key, highest, static_cast<size_t>(s.key_length));
}

// Writes the batch of n items as the next run of the spool file: a large one whose keys ascend
// in a few stretches merged straight from them, or as it lies where they ascend in one; else
// sorted and then written. 0, or -1 after the report (the sort ended).
int16_t write_run(int32_t n) {
    SortState& s = sort_state;
    const size_t item = static_cast<size_t>(s.item_size);
    if (int64_t{n} * s.item_size > kGatherAbove) {
        const int32_t size = kSortSpoolPiece * kGatherPieces;
        char* const buffer = static_cast<char*>(os::alloc(size_t(size)));
        if (buffer != nullptr) {
            if (s.progress != nullptr) u4progress_total(*s.progress, n);
            const char* lowest = nullptr;
            const char* highest = nullptr;
            const int16_t merged = s4ascending_spool(n, buffer, size, &lowest, &highest);
            os::free(buffer);
            if (merged < 0) return -1;
            if (merged == 0) {
                note_chain(lowest, highest);
                return 0;
            }
            if (merged == 2) {
                note_chain(s.storage, s.storage + size_t(n - 1) * item);
                return s4spool_write(s.storage, n * s.item_size);
            }
        }
    }
    s4sort_ptrs(s.pointers, n, s.key_length);
    if (n > 0) note_chain(s.storage + s.pointers[0], s.storage + s.pointers[n - 1]);
    // A batch that came in order goes out as it lies.
    const int16_t gathered =
        !s.ordered && int64_t{n} * s.item_size > kGatherAbove ? write_gathered() : int16_t(1);
    if (gathered < 0) return -1;
    if (gathered > 0) {
        if (!s.ordered) put_in_storage_order();
        if (s4spool_write(s.storage, n * s.item_size) < 0) return -1;
    }
    return 0;
}

}  // namespace

int16_t s4spill(int32_t n, bool final) {
    SortState& s = sort_state;
    ++s.runs_written;
    if (final && s.runs_written == 1) {
        s4sort_ptrs(s.pointers, n, s.key_length);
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
        s.spool_written = WrittenTail{};
    }
    if (write_run(n) < 0) return -1;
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
