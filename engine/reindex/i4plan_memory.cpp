// The rebuild's memory: the level buffers first, then the I/O buffer (the large one only when
// the whole sort still fits in memory beside it), then the sort, in the arena while the sort
// stays in memory there; else in the scratch region where the whole sort fits in memory there,
// since spool files cost far more than the memory and give the same index.
#include "engine/error/error.h"
#include "engine/index/index.h"
#include "engine/reindex/reindex_internal.h"
#include "engine/table/table.h"

int16_t i4levels(int32_t count, int16_t max_items) {
    const int32_t m = max_items;
    int32_t q = count;
    int16_t n = 1;
    while (m > 0 && (q /= m) != 0)
        ++n;
    return int16_t(n + 1);
}

int16_t i4setup_sort(RebuildJob& job, int32_t size) {
    char* buffer = static_cast<char*>(m4take(size, 1));
    if (buffer == nullptr) return -1;
    job.io_buffer = buffer;
    job.io_size = size;
    const int16_t runs = s4init(job.record_count, job.sort_key_length, 4);
    // Runs whose shares of the storage would hold no item each for the merge would end the
    // program (error 900) only once the table is packed: such a layout does not fit.
    const SortState& s = sort_state;
    if (runs > 0 && s.bytes_per_run / runs < s.item_size) {
        s4free();
        return -1;
    }
    return runs;
}

int16_t i4plan_memory(RebuildJob& job) {
    job.scratch_used = false;
    m4release();
    job.level_count = i4levels(job.record_count, job.max_items);
    job.levels = static_cast<uint8_t*>(m4take(job.level_count, uint16_t(kLevelBufferSize)));
    if (job.levels == nullptr) {
        u4error(kErrSortMemory, i4name(job.index));
        return -1;
    }
    m4mark();
    const bool arena_fits = i4try_setups(job) == 0;
    if (arena_fits && sort_state.planned_runs == 0) return 0;
    if (arena_fits) {
        if (!i4scratch_holds_sort(job.record_count, job.sort_key_length)) return 0;
        s4free();
    }
    // The same plan in a scratch region from the system: in memory where its bound holds the
    // sort, else where no set-up fits in the arena, spilling from the bound.
    m4release();
    if (i4scratch_plan(job) == 0) return 0;
    if (arena_fits) {
        // The region could not be had after all: the arena's plan as it was.
        m4release();
        if (i4try_setups(job) == 0) return 0;
    }
    u4error(kErrSortMemory, i4name(job.index));
    return -1;
}

int16_t i4try_setups(RebuildJob& job) {
    int16_t rc = i4setup_sort(job, kRebuildLargeBuffer);
    if (rc == 0) return 0;
    if (rc > 0) s4free();
    m4release();
    if (i4setup_sort(job, kRebuildSmallBuffer) >= 0) return 0;
    m4release();
    if (i4setup_sort(job, 0) >= 0) return 0;
    return -1;
}
