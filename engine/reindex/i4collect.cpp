// Every record of the table, in file order, gives its key: to the sort for the rebuild, or to
// whoever else reads the keys as the rebuild builds them.
#include <string>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/index/index.h"
#include "engine/reindex/reindex_internal.h"
#include "engine/table/table.h"

namespace {

// Each key taken is counted: the tree's shape is planned from the number of keys.
int16_t put_to_sort(void* context, const char* key, int32_t record_number) {
    if (s4put(key, &record_number) < 0) return -1;
    ++static_cast<RebuildJob*>(context)->keys;
    return 0;
}

}  // namespace

int16_t i4rebuild_keys(RebuildJob& job, int32_t count, char* buffer, int32_t size, RebuildTake take,
                       void* context) {
    TableSlot* t = d4current();
    if (u4seq_read_init(job.reader, t->file_handle, buffer, size, d4header_length(t)) < 0)
        return -1;
    IndexSlot* ix = i4slot(job.index);
    U4Progress progress;
    u4progress_begin(progress, std::string("reading records for the index ") + ix->file_name,
                     count);
    for (int32_t n = 1; n <= count; ++n) {
        u4progress(progress, n);
        t->record_number = n;
        if (u4seq_read(job.reader, t->current_record, t->record_length) < 0) return -1;
        // Records marked deleted are taken like all others.
        if (int16_t(*filter)() = ix->filter) {
            int16_t answer = filter();
            // The filter may select or open tables and indexes, which moves the slots; the key
            // and the taker touch neither.
            t = d4current();
            ix = i4slot(job.index);
            if (answer < 0) return -1;
            if (answer > 0) continue;
        }
        // A key that fails on this record's data is reported with its number.
        u4error_record(&n);
        char* key = i4rebuild_key(job, ix->key_program);
        u4error_record(nullptr);
        if (key == nullptr) return -1;
        if (take(context, key, n) < 0) return -1;
    }
    return 0;
}

int16_t i4collect(RebuildJob& job) {
    job.keys = 0;
    return i4rebuild_keys(job, job.record_count, i4stream_buffer(job), i4stream_size(job),
                          put_to_sort, &job);
}
