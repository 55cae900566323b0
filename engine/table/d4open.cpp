// Opening a table: the header and field descriptors are read and checked once.
#include <cstring>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/table/pack_journal.h"
#include "engine/table/table.h"

namespace {

// Frees a slot that never became an open table; the list follows the neighbour.
void drop_slot(int16_t n) {
    TableSlot* t = h4ptr<TableSlot>(table_state.pool, n);
    u4free(t->file_name);
    u4free(t->fields);
    t->file_name = nullptr;
    t->fields = nullptr;
    int16_t neighbour = h4free(&table_state.pool, n);
    if (table_state.list == n) table_state.list = neighbour;
}

// Fills the slot's fields from the header image; the record length, or -1 when it is too large.
int32_t read_fields(TableSlot* t, const uint8_t* header, int32_t header_length) {
    const int16_t count = static_cast<int16_t>(dbf_field_count(header, header_length));
    t->field_count = count;
    t->fields =
        static_cast<FieldInfo*>(u4alloc(static_cast<uint16_t>(size_t(count) * sizeof(FieldInfo))));
    int32_t offset = 1;
    for (int16_t i = 0; i < count; ++i) {
        const uint8_t* d = dbf_descriptor(header, header_length, i);
        FieldInfo& f = t->fields[i];
        std::memcpy(f.name, dbf_field_name(d), sizeof f.name);
        f.type = dbf_field_type(d);
        const uint16_t length = dbf_field_length(d);
        if (length > kDbfMaxLength) return -1;
        f.length = static_cast<int16_t>(length);
        f.decimals = dbf_field_decimals(d);
        f.offset = static_cast<int16_t>(offset);
        offset += f.length;
        if (offset > kDbfMaxLength) return -1;
    }
    return offset;
}

// Reads up to count bytes from the start of the file: the number read, or -1 after error 150
// or 140 (with the file's name and the system's reason).
int32_t read_header(int16_t handle, void* destination, int32_t count) {
    if (u4seek(handle, 0, kErrSeek, u4file_name(handle)) < 0) return -1;
    return u4read(handle, destination, count);
}

int16_t table_open(const char* name, int16_t mode) {
    if (core_state.init_pending && d4init() < 0) return -1;
    char canonical[u4name_size];
    u4name(canonical, name, ".DBF");
    int16_t found = d4lookup(canonical);
    if (found >= 0) {
        d4select(found);
        return found;
    }

    int16_t n = h4alloc(&table_state.pool, table_state.list);
    if (n < 0) return -1;
    table_state.list = n;
    size_t name_size = std::strlen(canonical) + 1;
    char* stored = static_cast<char*>(u4alloc(static_cast<uint16_t>(name_size)));
    std::memcpy(stored, canonical, name_size);
    TableSlot* t = h4ptr<TableSlot>(table_state.pool, n);
    t->file_name = stored;
    t->fields = nullptr;
    t->journal = nullptr;

    int16_t handle = u4open(canonical, mode, name);
    if (handle < 0) {
        drop_slot(n);
        return -1;
    }
    t->file_handle = handle;

    // Header bytes 0 to 9, then the whole header with the field descriptors. A header that
    // comes short is no table; a seek or read that fails is the disk's, reported as such.
    int32_t got = read_header(handle, t->header, kDbfPrefixSize);
    bool is_table = got == kDbfPrefixSize;
    int32_t header_length = is_table ? d4header_length(t) : 0;
    // Records must start behind the header bytes the close rewrites.
    if (is_table && (header_length > kDbfMaxLength || header_length < kDbfPrefixSize))
        is_table = false;
    uint8_t* header = nullptr;
    if (is_table) {
        header = static_cast<uint8_t*>(u4alloc(static_cast<uint16_t>(header_length)));
        got = read_header(handle, header, header_length);
        is_table = got == header_length;
    }
    if (!is_table) {
        u4free(header);
        os::close(handle);
        drop_slot(n);
        if (got >= 0) u4error(kErrNotDatabase, canonical);
        return -1;
    }

    int32_t record_length = read_fields(t, header, header_length);
    t->stored_record_length = dbf_stated_record_length(header, header_length);
    // A table without fields still has the end of its descriptors right behind the 32 bytes.
    const bool ends_descriptors = dbf_descriptors_end(header, header_length, 0);
    u4free(header);
    if (t->field_count == 0 && !ends_descriptors) {
        // The header ends inside its first field descriptor: the records would start among
        // the descriptors, and a pack would take the header's own bytes for records.
        os::close(handle);
        drop_slot(n);
        u4error(kErrNotDatabase, canonical);
        return -1;
    }
    if (record_length < 0) {
        os::close(handle);
        drop_slot(n);
        u4error(kErrRecordLength);
        return -1;
    }

    t->locked_record = 0;
    t->lock_state = -1;
    t->record_number = 1;
    t->record_length = static_cast<int16_t>(record_length);
    t->record_buffer = static_cast<char*>(u4alloc(static_cast<uint16_t>(2 * record_length + 1)));
    t = h4ptr<TableSlot>(table_state.pool, n);
    std::memset(t->record_buffer, ' ', static_cast<size_t>(2 * record_length));
    t->record_buffer[2 * record_length] = '\0';
    t->current_record = t->record_buffer + record_length;
    t->changed = 0;
    t->journal = nullptr;
    t->pack_pending = 0;
    t->index_list = -1;
    t->selected_index = -1;
    d4set_header_count(t, -1);
    table_state.selected = n;
    return n;
}

}  // namespace

int16_t d4open(const char* name) {
    return table_open(name, kOpenExisting);
}

int16_t d4open_excl(const char* name) {
    int16_t n = table_open(name, kOpenExclusive);
    if (n < 0) return -1;
    if (d4lock(kLockWholeFile, kWait) < 0) return -1;
    // A stopped pack of the table is finished before anything else reads it; a journal that
    // does not match the table, or a failure on the way, closes it again with nothing written.
    if (d4journal_recover(n) < 0) {
        d4select(n);
        d4slot(n)->pack_pending = 1;
        d4close();
        return -1;
    }
    return n;
}
