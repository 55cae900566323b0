// Rebuilding indexes from their table: the table locked and written back, each index rebuilt in
// turn, the rebuild's memory given back at the end.
#include <cstring>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/expr/expr.h"
#include "engine/file/platform.h"
#include "engine/index/index.h"
#include "engine/reindex/reindex_internal.h"
#include "engine/table/table.h"

int16_t i4rebuild_begin(RebuildJob& job) {
    if (i4rebuild_setup(job) < 0) return -1;
    return i4rebuild_plan(job);
}

int16_t i4rebuild_plan(RebuildJob& job) {
    if (i4check_index_size(job) < 0) return -1;
    if (i4plan_memory(job) < 0) return -1;
    if (job.io_size == 0) job.side_buffer = static_cast<char*>(os::alloc(kRebuildLargeBuffer));
    return 0;
}

int16_t i4rebuild_finish(RebuildJob& job) {
    if (u4seq_flush(job.writer) < 0 || i4write_header(job) < 0) return -1;
    return 0;
}

int16_t i4rebuild_end(RebuildJob& job, int16_t rc) {
    os::free(job.side_buffer);
    job.side_buffer = nullptr;
    os::free(job.tree_buffer);
    job.tree_buffer = nullptr;
    s4free();
    i4scratch_leave();
    // The flush releases the index's lock (and writes its header if it changed since): a
    // failed flush fails the rebuild, so that nobody takes the index for good. A pack's
    // rebuild writes back and keeps the lock, which the table's close releases.
    if ((job.keep_lock ? i4write_back(job.index) : i4flush(job.index)) < 0) rc = -1;
    return rc < 0 ? int16_t(-1) : int16_t(0);
}

char* i4stream_buffer(const RebuildJob& job) {
    return job.io_size != 0 ? job.io_buffer : job.side_buffer;
}

int32_t i4stream_size(const RebuildJob& job) {
    if (job.io_size != 0) return job.io_size;
    return job.side_buffer != nullptr ? kRebuildLargeBuffer : 0;
}

int16_t i4rebuild(RebuildJob& job) {
    int16_t rc = i4rebuild_begin(job);
    if (rc == 0) rc = i4collect(job);
    if (rc == 0) rc = i4build_tree(job);
    if (rc == 0) rc = i4rebuild_finish(job);
    return i4rebuild_end(job, rc);
}

int16_t i4reindex(int16_t index, RebuildJob* last, bool keep_locks) {
    // Keys that a pack collected are for its rebuild of every index only.
    if (index >= 0) i4pack_keys_drop();
    int16_t table = -1;
    if (index >= 0) {
        const IndexSlot* ix = i4slot(index);
        if (ix == nullptr || ix->file_name == nullptr) {
            u4error(kErrIndexClose);
            return -1;
        }
        table = ix->table_ref;
    }
    int16_t previous = d4select(table);
    int16_t rc = d4lock_all(core_state.lock_wait, kReleasePages);
    if (rc < 0) {
        d4reselect(previous);
        return rc;
    }
    if (d4flush(d4select(-1)) < 0 || d4flush(-1) < 0) {
        d4reselect(previous);
        return -1;
    }
    // Keys collected by the pack hold the arena: it goes back to where the pack left it.
    ArenaState saved;
    m4save(&saved);
    if (i4pack_keys_live()) saved = reindex_state.pack_keys.arena;
    const int32_t record_count = d4reccount();
    RebuildJob job;
    rc = 0;
    if (index >= 0) {
        job = RebuildJob(index, record_count);
        job.keep_lock = keep_locks;
        rc = i4rebuild(job);
    } else {
        for (int16_t i = d4index_newest(d4select(-1)); i >= 0 && rc == 0; i = i4next(i)) {
            job = RebuildJob(i, record_count);
            job.keep_lock = keep_locks;
            rc = i == i4pack_keys_index() ? i4rebuild_collected(job) : i4rebuild(job);
        }
    }
    i4pack_keys_drop();  // a run that stopped before the index it was for
    if (last != nullptr) *last = job;
    d4blank();
    d4reselect(previous);
    m4restore(&saved);
    i4scratch_give_back();
    return rc < 0 ? int16_t(-1) : int16_t(0);
}
