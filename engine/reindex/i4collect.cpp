// Every record of the table, in file order, gives its key to the sort.
#include "engine/error/error.h"
#include "engine/index/index.h"
#include "engine/reindex/reindex_internal.h"
#include "engine/table/table.h"

int16_t i4collect(RebuildJob& job) {
    TableSlot* t = d4current();
    if (u4seq_read_init(job.reader, t->file_handle, i4stream_buffer(job), i4stream_size(job),
                        d4header_length(t)) < 0)
        return -1;
    IndexSlot* ix = i4slot(job.index);
    for (int32_t n = 1; n <= job.record_count; ++n) {
        t->record_number = n;
        if (u4seq_read(job.reader, t->current_record, t->record_length) < 0) return -1;
        // Records marked deleted are taken like all others.
        if (int16_t(*filter)() = ix->filter) {
            int16_t answer = filter();
            // The filter may select or open tables and indexes, which moves the slots; the key
            // and the sort touch neither.
            t = d4current();
            ix = i4slot(job.index);
            if (answer < 0) return -1;
            if (answer > 0) continue;
        }
        char* key = i4rebuild_key(job, ix->key_program);
        if (key == nullptr) return -1;
        if (s4put(key, &n) < 0) return -1;
    }
    return 0;
}
