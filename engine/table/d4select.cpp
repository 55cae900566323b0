// Finding open tables by name, the selected table, and its counts.
#include <cstring>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/table/table.h"

int16_t d4lookup(const char* name) {
    if (table_state.pool == nullptr) return -1;
    char canonical[u4name_size];
    u4name(canonical, name, ".DBF");
    // Whole canonical names are compared: paths may be long and may hold blanks.
    for (int16_t n = table_state.list; n >= 0; n = h4prev(table_state.pool, n)) {
        if (std::strcmp(h4ptr<TableSlot>(table_state.pool, n)->file_name, canonical) == 0) return n;
    }
    return -1;
}

int16_t d4select(int16_t n) {
    int16_t previous = table_state.selected;
    if (d4slot(n) != nullptr) table_state.selected = n;
    return previous;
}

void d4reselect(int16_t previous) {
    table_state.selected = d4slot(previous) != nullptr ? previous : -1;
}

TableSlot* d4current() {
    return d4slot(table_state.selected);
}

const char* d4name() {
    TableSlot* t = d4current();
    return t != nullptr ? t->file_name : "";
}

int32_t d4reccount() {
    TableSlot* t = d4current();
    if (t == nullptr) return -1;
    int32_t stored = d4header_count(t);
    if (stored >= 0) return stored;
    int64_t length = os::length(t->file_handle);
    if (length < 0) u4fatal(kErrOverwritten);
    // A file cut inside its header holds no records.
    int64_t records = dbf_records_in(length, d4header_length(t), t->record_length);
    // Record numbers are signed 32-bit: a longer file is not a table these programs can hold.
    if (records > INT32_MAX) {
        u4error(kErrNotDatabase, t->file_name);
        return -1;
    }
    int32_t count = static_cast<int32_t>(records);
    if (t->lock_state >= 0) d4set_header_count(t, count);
    return count;
}

int16_t d4reclen() {
    TableSlot* t = d4current();
    return t != nullptr ? t->record_length : -1;
}
