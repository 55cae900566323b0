// Storing the current record as a new record after the last one, with its key added to every
// index of the table.
#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/index/index.h"
#include "engine/table/record_keys.h"
#include "engine/table/table.h"

namespace {

// Adds the record's key to one index: 0 when done (or refused by a unique index while
// unique_error is 0), -3 after error 340, another negative value after a failure.
int16_t add_key(int16_t index, int32_t record, KeyChange* change) {
    KeyCopy key;
    if (record_key(index, false, &key) == nullptr) return -1;
    int16_t rc = i4add(index, key.bytes, record);
    change->new_added = rc == 0 || rc < 0;  // a failed insertion may have gone part of the way
    if (rc == 0 || rc == 3) return 0;
    if (rc == 2) {
        u4error(kErrIndexOutOfDate, i4name(index));
        return -1;
    }
    if (rc < 0) {
        drop_pages_after_failure(index);
        return rc;
    }
    if (core_state.unique_error == 0) return 0;
    u4error(kErrKeyUnique, i4name(index));
    return -3;
}

}  // namespace

int16_t d4append() {
    TableSlot* t = d4current();
    if (t == nullptr) {
        u4error(kErrNoDatabase);
        return -1;
    }
    t->changed = 0;
    if (d4locked(0) == 0) {
        if (d4unlock(kLockWholeFile) < 0) return -1;
        int16_t rc = d4lock(0, core_state.lock_wait);
        if (rc < 0) return rc;
    }
    const int32_t count = d4reccount();
    if (count < 0) return -1;
    const int32_t record = count + 1;
    t = d4current();
    const int32_t previous_record = t->record_number;
    t->record_number = record;

    KeyChanges changes(t);
    // On a failure nothing of the record is kept: its keys leave the indexes again, and the
    // record number and count are as before.
    auto fail = [&](int16_t rc) {
        int16_t undone = changes.undo(record);
        TableSlot* s = d4current();
        s->record_number = previous_record;
        d4set_header_count(s, count);
        return undone < 0 ? int16_t(-1) : rc;
    };
    for (int16_t i = t->index_list; i >= 0; i = i4next(i)) {
        int16_t rc = add_key(i, record, changes.add(i));
        if (rc < 0) return fail(rc);
    }

    t = d4current();
    d4set_header_count(t, record);
    const int64_t at = dbf_record_at(d4header_length(t), t->record_length, record);
    t->current_record[t->record_length] = char(kDbfEndOfFile);  // the end byte goes with the record
    const int16_t written = u4write_at(
        t->file_handle, at, t->current_record, int32_t(t->record_length) + 1, {kErrSeek, kErrWrite},
        t->file_name, "Record Number:", record_number_text(record).text);
    t = d4current();
    t->current_record[t->record_length] = '\0';
    return written < 0 ? fail(-1) : int16_t(0);
}

int16_t d4append_blank() {
    TableSlot* t = d4current();
    if (t == nullptr) {
        u4error(kErrNoDatabase);
        return -1;
    }
    if (d4changed(t) < 0) return -1;
    d4blank();
    return d4append();
}
