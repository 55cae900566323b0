// The scratch region: where the arena's plan would spill the sort while the whole sort fits in
// memory from the system, or where no set-up of the sort fits in the arena beside the level
// buffers, the rebuild runs the same plan (I/O buffer, then the sort) in memory from the
// system, and gives it back when the rebuild ends. The index is the same bytes either way.
#include <algorithm>

#include "engine/file/file.h"
#include "engine/reindex/reindex_internal.h"

namespace {

// At most this much, and at most a quarter of the physical memory; beyond it the sort spills.
constexpr int64_t kScratchBound = int64_t{1} << 30;
// What the arena's alignment may skip before each of the sort's three pieces.
constexpr int64_t kAlignmentSlack = 3 * 16;

int64_t scratch_bound() {
    const uint64_t physical = os::physical_memory();
    int64_t bound = kScratchBound;
    if (physical != 0) bound = std::min<int64_t>(bound, static_cast<int64_t>(physical / 4));
    const int64_t asked = reindex_state.memory_bound;
    return asked >= 0 ? std::min(bound, asked) : bound;
}

// The large I/O buffer, then the pointers and the storage of an in-memory layout, each with
// its spare slot (the record number is 4 bytes).
int64_t in_memory_bytes(int32_t count, int16_t sort_key_length) {
    const int64_t slots = int64_t{std::max(count, int32_t{0})} + 1;
    return kRebuildLargeBuffer + kAlignmentSlack + slots * 4 + slots * (sort_key_length + 4);
}

}  // namespace

int32_t i4scratch_size(int32_t count, int16_t sort_key_length) {
    return static_cast<int32_t>(std::min(in_memory_bytes(count, sort_key_length), scratch_bound()));
}

bool i4scratch_holds_sort(int32_t count, int16_t sort_key_length) {
    return in_memory_bytes(count, sort_key_length) <= scratch_bound();
}

void i4sort_memory(int64_t bytes) {
    reindex_state.memory_bound = bytes < 0 ? -1 : bytes;
}

int16_t i4scratch_reserve(int32_t size) {
    ReindexState& r = reindex_state;
    if (r.scratch != nullptr && r.scratch_size >= size) return 0;
    i4scratch_give_back();
    r.scratch = static_cast<char*>(os::alloc(static_cast<size_t>(size)));
    if (r.scratch == nullptr) return -1;
    r.scratch_size = size;
    return 0;
}

int16_t i4scratch_plan(RebuildJob& job) {
    ReindexState& r = reindex_state;
    if (i4scratch_reserve(i4scratch_size(job.record_count, job.sort_key_length)) < 0) return -1;
    m4save(&r.outside);
    r.in_scratch = true;
    const ArenaState region{r.scratch, r.scratch_size, r.scratch_size, r.scratch_size};
    m4restore(&region);
    // The plan's order of attempts, as in the arena.
    job.scratch_used = true;
    if (i4try_setups(job) == 0) {
        r.scratch_taken = std::max(r.scratch_taken, r.scratch_size - m4avail());
        return 0;
    }
    job.scratch_used = false;
    i4scratch_leave();
    return -1;
}

void i4scratch_leave() {
    ReindexState& r = reindex_state;
    if (!r.in_scratch) return;
    m4restore(&r.outside);
    r.in_scratch = false;
}

void i4scratch_prepare() {
    // Only what the plan takes: a sort that spills leaves the rest of the region untouched.
    const ReindexState& r = reindex_state;
    if (r.scratch != nullptr) os::populate_ahead(r.scratch, static_cast<size_t>(r.scratch_taken));
}

void i4scratch_prepare_pending() {
    reindex_state.populate_pending = reindex_state.scratch != nullptr;
}

void i4scratch_populate_pending() {
    if (!reindex_state.populate_pending) return;
    reindex_state.populate_pending = false;
    i4scratch_prepare();
}

void i4scratch_give_back() {
    ReindexState& r = reindex_state;
    r.populate_pending = false;
    i4scratch_leave();
    os::populate_wait();
    os::free(r.scratch);
    r.scratch = nullptr;
    r.scratch_size = 0;
    r.scratch_taken = 0;
}

int32_t i4scratch_held() {
    return reindex_state.scratch != nullptr ? reindex_state.scratch_size : 0;
}
