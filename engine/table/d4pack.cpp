// Pack: the records whose deletion flag is not a blank leave the table, in place.
#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/table/table.h"

namespace {

// Streams the records through the work area in whole chunks, moving each kept record down to
// the next free record position. The number of records kept, or -1.
int32_t compact(int16_t n, char* area, int32_t area_size, int32_t record_count) {
    TableSlot* t = d4slot(n);
    const int32_t length = t->record_length;
    int32_t chunk = area_size / length;
    area_size = chunk * length;
    int32_t read_at = 1, write_at = 1;
    while (read_at <= record_count) {
        if (d4position(read_at) < 0) return -1;
        int32_t got = u4read(t->file_handle, area, area_size);
        if (got < 0) return -1;
        if (got < area_size) {
            chunk = got / length;
            if (chunk == 0) {
                u4error(140, t->file_name);
                return -1;
            }
        }
        int32_t kept = 0;
        for (int32_t i = 0; i < chunk; ++i) {
            char* record = area + i * length;
            if (record[0] != ' ') continue;
            if (kept != i) u4copy(area + kept * length, record, length);
            ++kept;
        }
        if (d4position(write_at) < 0) return -1;
        if (u4write(t->file_handle, area, kept * length) < 0) return -1;
        write_at += kept;
        read_at += chunk;
    }
    return write_at - 1;
}

}  // namespace

int16_t d4pack() {
    int16_t rc = d4lock_all(core_state.lock_wait, 1);
    if (rc < 0) return rc;
    int16_t n = table_state.selected;
    if (d4flush(n) < 0 || d4flush(-1) < 0) return -1;

    m4release();
    int32_t record_length = d4reclen();
    int32_t record_count = d4reccount();
    if (record_count < 0) return -1;
    int32_t free = m4avail();
    char* area = static_cast<char*>(m4take(free, 1));
    int32_t area_size = free;
    if (record_length > free || area == nullptr) {
        // No arena to speak of: two records at a time through the table's record buffer.
        area = d4slot(n)->record_buffer;
        area_size = 2 * record_length;
    }
    int32_t kept = compact(n, area, area_size, record_count);
    m4reset();
    if (kept < 0) return -1;

    TableSlot* t = d4slot(n);
    int64_t end = d4header_length(t) + int64_t(kept) * record_length;
    if (os::truncate(t->file_handle, static_cast<int32_t>(end)) != 0) {
        u4error(160, t->file_name);
        return -1;
    }
    if (d4position(kept + 1) < 0) return -1;
    t = d4slot(n);
    if (os::write(t->file_handle, &core_state.eof_byte, 1) != 1) {
        u4error(160, t->file_name);
        return -1;
    }
    d4set_header_count(t, kept);

    if (d4reindex() < 0) return -1;

    t = d4slot(n);
    t->record_number = 1;
    d4blank();
    d4unlock(-1);
    return 0;
}
