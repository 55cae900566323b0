// Closing tables: the header's date of last update and record count are brought up to date
// under the append lock, a finished pack's journal removed, then the slot and the file are
// given back.
#include <cstring>
#include <ctime>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/index/index.h"
#include "engine/table/pack_journal.h"
#include "engine/table/table.h"

int16_t d4close() {
    int16_t n = table_state.selected;
    TableSlot* t = d4current();
    if (t == nullptr) {
        u4error(kErrNoDatabase);
        return -1;
    }
    int16_t result = 0;
    if (d4flush(n) < 0) result = -1;
    t = d4slot(n);
    u4free(t->record_buffer);
    u4free(t->fields);
    t->record_buffer = t->current_record = nullptr;
    t->fields = nullptr;
    t->field_count = 0;

    // This table and every table opened after it, once more.
    for (int16_t k = n; k >= 0; k = h4next(table_state.pool, k)) {
        if (d4flush(k) < 0) result = -1;
    }
    m4reset();

    // The index close takes the index off the table's list; one that cannot be closed has
    // been reported and is taken off without writing, so that the table still closes.
    while (d4slot(n)->index_list >= 0) {
        int16_t index = d4slot(n)->index_list;
        if (i4close(index) < 0) {
            result = -1;
            if (d4slot(n)->index_list == index) i4discard(index);
        }
    }

    // A pack that did not end (refused, failed, or stopped) leaves the table as it found it, or
    // as its journal says for the next run: nothing is written into it here.
    if (d4slot(n)->pack_pending == 0) {
        if (d4lock(kLockAppend, kWait) == -1) result = -1;
        int32_t count = d4reccount();
        t = d4slot(n);
        std::tm today{};
        os::local_time(os::now(), &today);
        dbf_set_date(t->header, today.tm_year, today.tm_mon + 1, today.tm_mday);
        // The count measured now, whether or not the lock let the header copy keep it.
        uint8_t update[kDbfPrefixSize];
        std::memcpy(update, t->header, sizeof update);
        dbf_set_count(update, count);
        if (u4write_at(t->file_handle, kDbfUpdateAt, update + kDbfUpdateAt, kDbfUpdateSize,
                       {kErrSeek, kErrWrite}, t->file_name) < 0) {
            result = -1;
        } else if (u4sync(t->file_handle, kErrWrite, t->file_name) < 0) {
            result = -1;  // the close succeeds only once the table is on the disk
        }
    }
    // The journal of a finished pack goes once the table and its indexes are on the disk, and
    // before the locks: no program that honours them sees the table before that. After any
    // failure it stays, and the next run finishes the pack from it.
    t = d4slot(n);
    if (t->journal != nullptr) {
        if (t->pack_pending == 0 && result == 0 && d4journal_remove(t->journal) < 0) result = -1;
        d4journal_free(t->journal);
        d4slot(n)->journal = nullptr;
    }
    if (d4unlock(kLockWholeFile) < 0) result = -1;

    t = d4slot(n);
    int16_t handle = t->file_handle;
    char* name = t->file_name;
    t->file_name = nullptr;
    int16_t neighbour = h4free(&table_state.pool, n);
    if (table_state.list == n) table_state.list = neighbour;
    table_state.selected = table_state.list;
    if (os::close(handle) != 0) {
        u4error(kErrClose, name);
        result = -1;
    }
    u4free(name);
    return result;
}

int16_t d4close_all() {
    while (table_state.list >= 0) {
        if (d4current() == nullptr) table_state.selected = table_state.list;
        if (d4close() < 0) return -1;
    }
    return 0;
}
