// Storing the current record over a stored record, with every index of the table moved from
// the stored record's keys to the new ones.
#include <cstring>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/index/index.h"
#include "engine/table/record_keys.h"
#include "engine/table/table.h"

namespace {

// Moves one index from the old key to the new one. 0 when the index is in step (or a unique
// index refused the key and unique_error is 0), -3 after error 340, -1 after another failure;
// the change records what was done.
int16_t move_key(int16_t index, int32_t record, KeyChange* change) {
    KeyCopy new_key, old_key;
    if (record_key(index, false, &new_key) == nullptr) return -1;
    if (record_key(index, true, &old_key) == nullptr) return -1;
    const IndexSlot* ix = i4slot(index);
    if (ix->filter == nullptr &&
        std::memcmp(new_key.bytes, old_key.bytes, size_t(ix->header.key_length)) == 0)
        return 0;

    // A failed removal or insertion may have gone part of the way: the undo puts the old key
    // back and takes the new one out wherever they are.
    int16_t rc = i4remove(index, old_key.bytes, record);
    change->old_removed = rc != 1;  // 1: the stored record had no entry here
    if (rc < 0) return drop_pages_after_failure(index);
    rc = i4add(index, new_key.bytes, record);
    change->new_added = rc == 0 || rc < 0;
    if (rc == 0 || rc == 3) return 0;
    if (rc == 2) {
        u4error(kErrIndexOutOfDate, i4name(index));
        return -1;
    }
    if (rc < 0) return drop_pages_after_failure(index);
    if (core_state.unique_error == 0) return 0;  // the record has no entry in this index
    u4error(kErrKeyUnique, i4name(index));
    return -3;
}

// The records in the file: the count the table holds under its append or file lock, else
// measured from the file length; -1 when the length cannot be had (the write is refused then).
int32_t stored_records(const TableSlot* t) {
    const int32_t held = d4header_count(t);
    if (held >= 0) return held;
    const int64_t length = os::length(t->file_handle);
    if (length < 0) return -1;
    const int64_t records = dbf_records_in(length, d4header_length(t), t->record_length);
    return records > INT32_MAX ? -1 : static_cast<int32_t>(records);
}

}  // namespace

int16_t d4write(int32_t record) {
    if (record <= 0) return d4append();
    TableSlot* t = d4current();
    if (t == nullptr) {
        u4error(kErrNoDatabase);
        return -1;
    }
    t->changed = 0;
    if (d4locked(record) == 0) {
        if (i4flush(-1) < 0) return -1;
        int16_t rc = d4lock(record, core_state.lock_wait);
        if (rc < 0) return rc;
    }
    // A record beyond the end would leave a hole of records that were never written.
    t = d4current();
    const int32_t count = stored_records(t);
    if (count < 0 || record > count + 1) {
        u4error(kErrSeek, t->file_name, "Record Number:", record_number_text(record).text);
        return -1;
    }

    KeyChanges changes(t);
    if (t->index_list >= 0) {
        // The stored record, read into the saved copy.
        char* current = t->current_record;
        t->current_record = t->record_buffer;
        int16_t rc = d4read(record);
        t = d4current();
        t->current_record = current;
        if (rc < 0) return rc;
        if (std::memcmp(t->record_buffer, t->current_record, size_t(t->record_length)) == 0)
            return 0;

        for (int16_t i = t->index_list; i >= 0; i = i4next(i)) {
            rc = move_key(i, record, changes.add(i));
            if (rc < 0) {
                // No index keeps an entry for contents that were not written.
                if (changes.undo(record) < 0) return -1;
                return rc;
            }
            t = d4current();
        }
    }

    t = d4current();
    t->record_number = record;
    const int64_t at = d4header_length(t) + (int64_t(record) - 1) * t->record_length;
    if (u4write_at(t->file_handle, at, t->current_record, t->record_length, {kErrSeek, kErrWrite},
                   t->file_name, "Record Number:", record_number_text(record).text) < 0) {
        changes.undo(record);
        return -1;
    }
    return 0;
}
