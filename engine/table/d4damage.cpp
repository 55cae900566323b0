// The damage at a table's end that the pack and the close mend without being asked: told to the
// user before anything moves, since the records or the count that another program wrote may not
// be what it meant.
#include <string>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/table/table.h"

int16_t d4tell_damage() {
    const TableSlot* t = d4current();
    if (t == nullptr) {
        u4error(kErrNoDatabase);
        return -1;
    }
    // The count as the header states it now, under the lock: another program may have appended
    // while the open waited for it.
    uint8_t count[kDbfCountSize];
    if (u4read_at(t->file_handle, kDbfCountAt, count, kDbfCountSize, {kErrSeek, kErrRead},
                  t->file_name) < 0)
        return -1;
    const int64_t length = os::length(t->file_handle);
    if (length < 0) u4fatal(kErrOverwritten);
    const int32_t header_length = d4header_length(t);
    const int64_t records = dbf_records_in(length, header_length, t->record_length);
    // Behind the last whole record a file holds nothing, or one byte: the end byte.
    const int64_t tail = length - dbf_record_at(header_length, t->record_length, records + 1);
    if (tail > 1) {
        const std::string text = std::string("warning: ") + t->file_name +
                                 " ends inside a record: the " + std::to_string(tail) +
                                 " bytes after record " + std::to_string(records) + " are dropped";
        u4notice(NoticeKind::warning, text.c_str());
    }
    const uint32_t stated = le_get32(count);
    if (int64_t{stated} != records) {
        const std::string text = std::string("warning: ") + t->file_name + "'s header counts " +
                                 std::to_string(stated) + (stated == 1 ? " record" : " records") +
                                 ", the file holds " + std::to_string(records) +
                                 ": the count is corrected";
        u4notice(NoticeKind::warning, text.c_str());
    }
    return 0;
}
