// Delivery: straight from the sorted pointers in memory, or by merging the spool file's runs,
// each read through a buffer of its own; equal keys come from the earlier run first.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/reindex/reindex_internal.h"

namespace {

// How many items ahead the in-memory delivery fetches into the cache.
constexpr int32_t kPrefetchAhead = 32;

}  // namespace

int16_t s4refill(int16_t run_index) {
    SortState& s = sort_state;
    SortRun& run = s.runs[run_index];
    // Every run but the last holds a whole batch; the last one what the final batch held.
    const int32_t run_bytes =
        run.run_number == s.runs_written - 1 ? s.last_run_bytes : s.bytes_per_run;
    if (run.consumed >= run_bytes) {
        // Used up: close the gap so that the runs stay in the order they were written.
        if (s.planned_runs > 0) {
            for (int16_t i = run_index; i + 1 < s.planned_runs; ++i)
                s.runs[i] = s.runs[i + 1];
            --s.planned_runs;
        }
        return 0;
    }
    run.current = run.run_number * s.buffer_bytes;
    const int32_t n = std::min(run_bytes - run.consumed, s.buffer_bytes);
    const int64_t at = int64_t{run.run_number} * s.bytes_per_run + run.consumed;
    for (int32_t done = 0; done < n;) {
        const int32_t piece = std::min(n - done, kSortSpoolReadPiece);
        const int32_t got = s4spool_read(at + done, s.storage + run.current + done, piece);
        if (got < 0) return -1;
        // The run's length is known: a read that brings less than it still holds would lose
        // the rest of the run, so it fails the sort instead.
        if (got != piece) {
            s4spool_report(kErrRead);
            s4free();
            return -1;
        }
        done += got;
    }
    run.consumed += n;
    run.end = run.current + n;
    return 0;
}

namespace {

// The next item in key order into out, or null when every item has been given; the sort stays
// as it is at the end. 0, or -1 with the sort freed (reported).
int16_t next_item(const char** out) {
    SortState& s = sort_state;
    *out = nullptr;
    if (s.planned_runs < 0) return 0;
    if (s.dict.allowed) {
        s4dict_next(out);
        return 0;
    }
    if (s.planned_runs == 0) {
        if (s.count < s.capacity) {
            // The items lie scattered over the storage: the one wanted a few calls later is
            // fetched now, so that it is in the cache when it is given.
            if (s.count + kPrefetchAhead < s.capacity) {
                const char* ahead = s.storage + s.pointers[s.count + kPrefetchAhead];
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + s.item_size - 1);
            }
            *out = s.storage + s.pointers[s.count++];
        }
        return 0;
    }
    if (s.chained) {
        // The runs follow each other in key order: the first left gives until it is used up,
        // and its refill then drops it for the next.
        while (s.runs[0].current >= s.runs[0].end) {
            if (s4refill(0) < 0) return -1;
            if (s.planned_runs <= 0) return 0;
        }
        *out = s.storage + s.runs[0].current;
        s.runs[0].current += s.item_size;
        return 0;
    }
    if (s.runs[s.current_run].current >= s.runs[s.current_run].end) {
        if (s4refill(s.current_run) < 0) return -1;
        if (s.planned_runs <= 0) return 0;
    }
    // The run that gave the last item has a new next item, or was dropped, which moved the
    // runs behind it down a place: then the tree is set up again over the runs left.
    if (s.tree.leaves != s.planned_runs)
        s4tree_build();
    else
        s4tree_replay(s.current_run);
    const int16_t best_run = s.tree.node[0];
    s.current_run = best_run;
    *out = s.storage + s.runs[best_run].current;
    s.runs[best_run].current += s.item_size;
    return 0;
}

// The sort's first delivery: the last batch sorted, and spilled when runs were written.
int16_t start_delivery() {
    SortState& s = sort_state;
    if (s.first_get != 1) return 0;
    s.first_get = 0;
    if (s.dict.allowed && s4dict_flush() < 0) return -1;
    if (s.dict.allowed && s4dict_deliver() < 0) return -1;
    if (s.dict.allowed) return 0;
    if (s4spill(s.count, true) < 0) return -1;
    s.count = 0;
    return 0;
}

}  // namespace

int16_t s4get(const char** out) {
    *out = nullptr;
    if (start_delivery() < 0 || next_item(out) < 0) return -1;
    if (*out == nullptr && sort_state.planned_runs >= 0) s4free();
    return 0;
}

int16_t s4count_distinct(int32_t* distinct) {
    SortState& s = sort_state;
    *distinct = 0;
    s.counting = true;  // the last batch's sort counts them where it can
    const int16_t started = start_delivery();
    s.counting = false;
    if (started < 0) return -1;
    if (s.planned_runs < 0) return 0;
    if (s.dict.allowed) {
        *distinct = s.dict.keys_found;
        return 0;
    }
    const bool in_memory = s.planned_runs == 0;
    if (in_memory && s.distinct >= 0) {
        *distinct = s.distinct;
        return 0;
    }
    // The item given last may be overwritten by the next refill of its run's buffer.
    std::vector<char> previous(size_t(s.key_length));
    int32_t n = 0;
    for (;;) {
        const char* item = nullptr;
        if (next_item(&item) < 0) return -1;
        if (item == nullptr) break;
        if (n == 0 || std::memcmp(item, previous.data(), previous.size()) != 0) ++n;
        std::memcpy(previous.data(), item, previous.size());
    }
    *distinct = n;
    if (in_memory) {
        s.count = 0;
        return 0;
    }
    return s4merge_start();
}
