// The table layer's engine-wide state.
#include "engine/core/core.h"
#include "engine/core/limits.h"
#include "engine/file/file.h"
#include "engine/table/pack_journal.h"
#include "engine/table/table.h"

// Keeps the pool of open tables and finds a slot from its reference number by following the list
// from the newest table. table_start comes before any open; table_reset returns the state to what
// it was before that call.
TableState table_state;

int16_t table_start() {
    if (h4create(&table_state.pool, kTablePoolSize, sizeof(TableSlot), kPoolGrowthStep) < 0)
        return -1;
    table_state.list = table_state.selected = -1;
    return 0;
}

void table_reset() {
    if (table_state.pool != nullptr && table_state.list >= 0) {
        for (int16_t n = h4first(&table_state.pool, table_state.list); n >= 0;
             n = h4next(table_state.pool, n)) {
            TableSlot* t = h4ptr<TableSlot>(table_state.pool, n);
            os::close(t->file_handle);
            d4journal_free(t->journal);
            // current_record points into this same block, so it gets no free of its own.
            u4free(t->record_buffer);
            u4free(t->fields);
            u4free(t->file_name);
        }
    }
    // The walk reads a slot's link after the loop body has run, so the pool must outlive the loop.
    h4destroy(&table_state.pool);
    table_state = TableState{};
}

TableSlot* d4slot(int16_t n) {
    if (n < 0 || table_state.pool == nullptr || table_state.list < 0) return nullptr;
    // The list's head is open: the newest table, and in the tool the only one.
    if (n == table_state.list) return h4ptr<TableSlot>(table_state.pool, n);
    // Being met on this walk is what makes a number valid; lying within the pool's range is not
    // enough.
    for (int16_t k = h4first(&table_state.pool, table_state.list); k >= 0;
         k = h4next(table_state.pool, k)) {
        if (k == n) return h4ptr<TableSlot>(table_state.pool, n);
    }
    return nullptr;
}

int32_t d4header_count(const TableSlot* table) {
    return dbf_count(table->header);
}

void d4set_header_count(TableSlot* table, int32_t count) {
    dbf_set_count(table->header, count);
}

uint16_t d4header_length(const TableSlot* table) {
    return dbf_header_length(table->header);
}
