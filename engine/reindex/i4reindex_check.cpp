// Before a pack moves its first record: everything the rebuild of each index needs that does
// not depend on the records, checked or acquired, so that a rebuild that cannot run fails
// while the table is still as it was.
#include <cstring>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/expr/expr.h"
#include "engine/file/file.h"
#include "engine/index/index.h"
#include "engine/reindex/reindex_internal.h"
#include "engine/table/table.h"

namespace {

constexpr int64_t kFileLimit = INT32_MAX;  // page offsets and spool offsets are 32-bit

// The index file of a bottom-up build of count keys, at most: the header page, the full pages
// and the last two pages of every level, and one page to spare.
int64_t index_bytes_at_most(int32_t count, int16_t max_items, int16_t levels) {
    const int64_t full_pages = (int64_t{count} + max_items - 1) / max_items;
    return (1 + full_pages + 2 * int64_t{levels} + 1) * kNtxPageSize;
}

// The spool file can be created in the current folder, as the sort will: made and closed
// again at once, which leaves nothing behind.
int16_t spool_can_be_created() {
    char name[16] = "T4";
    const int16_t handle = s4temp_create(name);
    if (handle < 0) return -1;
    os::close(handle);
    return 0;
}

// The memory plan for the records to come, laid out and undone again; where only the scratch
// region holds it, the region stays reserved for the rebuild. spills tells whether the sort
// would write runs to a spool file.
int16_t plan_fits(RebuildJob& job, bool& spills) {
    ArenaState arena;
    m4save(&arena);
    m4reset();  // the pack gives the whole arena back before the rebuild
    const int16_t rc = i4plan_memory(job);
    spills = rc == 0 && sort_state.planned_runs > 0;
    s4free();
    i4scratch_leave();
    m4restore(&arena);
    return rc;
}

int16_t check_prepared(RebuildJob& job, bool& spills) {
    const int64_t item_bytes = int64_t{job.record_count} * (job.sort_key_length + 4);
    if (i4check_index_size(job) < 0) return -1;
    if (plan_fits(job, spills) < 0) return -1;
    if (!spills) return 0;
    if (item_bytes > kFileLimit) {
        u4error(kErrIndexBuild, i4name(job.index), "Temporary Spool File would pass 2 GB");
        return -1;
    }
    return spool_can_be_created();
}

// The check compiles the key afresh, as the rebuild will, but keeps the program to itself:
// the index stays as it was.
int16_t check_one(int16_t index, int32_t count, bool& spills) {
    char* program = nullptr;
    if (e4parse(i4slot(index)->header.key_expr, &program) < 0) return -1;
    RebuildJob job(index, count);
    int16_t rc = i4prepare(job, program);
    // The plan is made for the keys the rebuild will sort: the job's own key length, whatever
    // length the expression gives on the blank record (a date field whose descriptor is not 8
    // bytes long gives another).
    if (rc == 0)
        rc = i4rebuild_key(job, program) == nullptr ? int16_t(-1) : check_prepared(job, spills);
    u4free(program);
    return rc;
}

}  // namespace

int16_t i4check_index_size(const RebuildJob& job) {
    const int16_t levels = i4levels(job.record_count, job.max_items);
    if (index_bytes_at_most(job.record_count, job.max_items, levels) <= kFileLimit) return 0;
    u4error(kErrIndexBuild, i4name(job.index), "Index File would pass 2 GB");
    return -1;
}

int16_t i4reindex_check(int16_t index, int32_t count) {
    bool spills = false;  // whether it spills or not, the sort first keeps few keys
    if (index >= 0) {
        if (check_one(index, count, spills) < 0) return -1;
    } else {
        for (int16_t i = d4current()->index_list; i >= 0; i = h4prev(index_state.pool, i))
            if (check_one(i, count, spills) < 0) return -1;
    }
    // The sort's memory gets ready while the pack moves the records; a sort first keeps few
    // keys in its dictionary, and needs the region only once it leaves that.
    if (!s4dict_possible())
        i4scratch_prepare();
    else
        i4scratch_prepare_pending();
    return 0;
}
