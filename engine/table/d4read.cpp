// The current record: positioning, blanking and reading records by number.
#include <cstring>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/expr/convert.h"
#include "engine/file/file.h"
#include "engine/index/index.h"
#include "engine/table/table.h"

namespace {

// Where a record begins in the file.
int64_t record_offset(const TableSlot* t, int32_t record) {
    // Record numbers start at 1, and the header length is asked for on each call, so the offset
    // follows the slot's present header.
    return dbf_record_at(d4header_length(t), t->record_length, record);
}

}  // namespace

// Moves only the file position; the record number and the buffer stay as they were.
int16_t d4position(int32_t record) {
    TableSlot* t = d4current();
    if (t == nullptr) {
        u4error(kErrNoDatabase);
        return -1;
    }
    int64_t at = record_offset(t, record);
    return u4seek(t->file_handle, at, kErrSeek, t->file_name);
}

// Blanks only the current record, the second half of the buffer, so a copy kept by d4record_keep
// survives.
void d4blank() {
    TableSlot* t = d4current();
    if (t != nullptr) std::memset(t->current_record, ' ', static_cast<size_t>(t->record_length));
}

int16_t d4go(int32_t record) {
    TableSlot* t = d4current();
    if (t == nullptr) {
        u4error(kErrNoDatabase);
        return -1;
    }
    // No record has such a number: the caller gets a blank record and 1, while record_number keeps
    // its old value.
    if (record <= 0) {
        d4blank();
        return 1;
    }
    // Must come before d4read, which overwrites the current record in the buffer.
    if (d4changed(t) < 0) return -1;
    return d4read(record);
}

int16_t d4read(int32_t record) {
    if (d4current() == nullptr) {
        u4error(kErrNoDatabase);
        return -1;
    }
    // Leaving the records that the table's locks cover: the indexes give up theirs.
    if (d4locked(record) == 0 && i4flush(-1) < 0) return -1;
    int16_t rc = 0;
    // Any mode other than -1 or 1 reads without taking a lock here.
    if (core_state.read_lock_mode == -1)
        rc = d4lock(kLockWholeFile, core_state.lock_wait);
    else if (core_state.read_lock_mode == 1)
        rc = d4lock(record, core_state.lock_wait);
    if (rc < 0) return rc;

    TableSlot* t = d4current();
    t->record_number = record;
    // The largest int32_t, 2147483647, has ten digits, which leaves the eleventh byte for the
    // terminator.
    char number[11];
    c3ltoa(record, number, 10);
    number[10] = '\0';
    int64_t at = record_offset(t, record);
    return u4read_at(t->file_handle, at, t->current_record, t->record_length, {kErrSeek, kErrRead},
                     t->file_name, "Record: ", number);
}

int32_t d4recno() {
    TableSlot* t = d4current();
    return t != nullptr && t->record_number > 0 ? t->record_number : 0;
}
