// Keys built while the pack moves the records: the pack reads every kept record and knows its
// new number, so the first index's keys go to the sort there, and its rebuild does not read
// the table again. Nothing here is shown to the user: whatever fails is dropped, and the
// rebuild then reads the table as it always did, with its reports.
#include <algorithm>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/expr/expr.h"
#include "engine/file/file.h"
#include "engine/index/index.h"
#include "engine/reindex/reindex_internal.h"
#include "engine/table/table.h"

namespace {

// The set-up and memory plan of the collection, as the rebuild would make them after the
// pack: 0, or -1 with what was taken given back by the caller.
int16_t set_up(PackKeys& pk, int16_t index, int32_t count) {
    if (e4parse(i4slot(index)->header.key_expr, &pk.program) < 0) return -1;
    if (!e4record_only(pk.program, pk.table)) return -1;
    pk.job = RebuildJob(index, count);
    pk.job.keep_lock = true;
    if (i4prepare(pk.job, pk.program) < 0) return -1;
    if (i4rebuild_key(pk.job, pk.program) == nullptr) return -1;
    // The pack gives the whole arena back before its rebuild.
    m4reset();
    m4save(&pk.arena);
    pk.live = true;
    if (i4rebuild_plan(pk.job) < 0) return -1;
    // The sort's memory is all had before the first move, so that every take may run beside
    // the moves.
    return s4dict_ready();
}

// The parts of the set-up that the rebuild's own set-up gives again, and the keys it expects.
bool fits(const RebuildJob& collected, const RebuildJob& job) {
    return collected.keys == job.record_count && collected.key_type == job.key_type &&
           collected.key_length == job.key_length &&
           collected.sort_key_length == job.sort_key_length &&
           collected.key_as_number == job.key_as_number &&
           ntx_header_unique(collected.header) == ntx_header_unique(job.header);
}

}  // namespace

bool i4pack_keys_begin(int32_t count) {
    i4pack_keys_drop();
    PackKeys& pk = reindex_state.pack_keys;
    pk.table = d4select(-1);
    const int16_t index = d4index_newest(pk.table);
    if (index < 0 || i4slot(index)->filter != nullptr) return false;
    u4error_quiet(true);
    const int16_t rc = set_up(pk, index, count);
    u4error_quiet(false);
    if (rc == 0) return true;
    if (pk.live) {
        i4pack_keys_drop();
    } else {
        u4free(pk.program);
        pk = PackKeys{};
    }
    return false;
}

namespace {

// Takes the records from the first (numbered first_number) on: all of them, or with in_memory
// only as many as the sort surely takes in the memory it holds. Returns the records taken, or
// count once the collection has failed (then nothing more is taken).
int32_t take_records(const char* records, int32_t count, int32_t first_number, bool in_memory) {
    PackKeys& pk = reindex_state.pack_keys;
    if (!pk.live || pk.failed) return count;
    TableSlot* t = d4slot(pk.table);
    char* const own = t->current_record;
    const int32_t own_number = t->record_number;
    const int32_t length = t->record_length;
    bool failed = false;
    u4error_quiet(true);
    int32_t i = 0;
    while (i < count && !failed) {
        const int32_t room = in_memory ? s4put_room(first_number + i) : count - i;
        if (room == 0) break;
        // The key reads the record where it lies (nothing but the table's fields,
        // e4record_only).
        for (const int32_t end = i + std::min(room, count - i); i < end && !failed; ++i) {
            int32_t number = first_number + i;
            t->current_record = const_cast<char*>(records) + int64_t(i) * length;
            t->record_number = number;
            const char* key = i4rebuild_key(pk.job, pk.program);
            failed = key == nullptr || s4put(key, &number) < 0;
            if (!failed) ++pk.job.keys;
        }
    }
    u4error_quiet(false);
    t->current_record = own;
    t->record_number = own_number;
    pk.failed = failed;
    return failed ? count : i;
}

}  // namespace

void i4pack_keys_take(const char* records, int32_t count, int32_t first_number) {
    take_records(records, count, first_number, false);
}

int32_t i4pack_keys_take_beside(const char* records, int32_t count, int32_t first_number) {
    return take_records(records, count, first_number, true);
}

bool i4pack_keys_live() {
    if (reindex_state.pack_keys.failed) i4pack_keys_drop();
    return reindex_state.pack_keys.live;
}

int16_t i4pack_keys_index() {
    const PackKeys& pk = reindex_state.pack_keys;
    return pk.live && !pk.failed ? pk.job.index : int16_t(-1);
}

void i4pack_keys_drop() {
    PackKeys& pk = reindex_state.pack_keys;
    if (pk.live) {
        s4free();
        i4scratch_leave();
        os::free(pk.job.side_buffer);
        m4restore(&pk.arena);
    }
    u4free(pk.program);
    pk = PackKeys{};
}

int16_t i4rebuild_collected(RebuildJob& job) {
    PackKeys& pk = reindex_state.pack_keys;
    int16_t rc = i4rebuild_setup(job);
    if (rc == 0 && fits(pk.job, job)) {
        // The collection's memory plan and sort become the rebuild's.
        job.io_buffer = pk.job.io_buffer;
        job.io_size = pk.job.io_size;
        job.side_buffer = pk.job.side_buffer;
        job.levels = pk.job.levels;
        job.level_count = pk.job.level_count;
        job.scratch_used = pk.job.scratch_used;
        job.keys = pk.job.keys;
        u4free(pk.program);
        pk = PackKeys{};
        rc = i4build_tree(job);
        if (rc == 0) rc = i4rebuild_finish(job);
        return i4rebuild_end(job, rc);
    }
    i4pack_keys_drop();
    if (rc == 0) rc = i4rebuild_plan(job);
    if (rc == 0) rc = i4collect(job);
    if (rc == 0) rc = i4build_tree(job);
    if (rc == 0) rc = i4rebuild_finish(job);
    return i4rebuild_end(job, rc);
}
