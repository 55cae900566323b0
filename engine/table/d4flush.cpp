// Pending changes of the current record, written before a table is unlocked, packed,
// rebuilt or closed.
#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/table/table.h"

int16_t d4changed(TableSlot* table) {
    if (table->changed == 0) return 0;
    table->changed = 0;
    if (table->record_number <= 0) u4fatal(kErrOverwritten, "d4changed()");
    // The write works on the selected table: this one, for the length of the write.
    int16_t n = d4table_first();
    while (n >= 0 && d4slot(n) != table)
        n = d4table_next(n);
    D4KeepSelection keep;
    d4select(n);
    return d4write(table->record_number) < 0 ? int16_t(-1) : int16_t(0);
}

int16_t d4flush(int16_t n) {
    if (n >= 0) {
        TableSlot* t = d4slot(n);
        if (t == nullptr) return 0;
        return d4changed(t) < 0 ? int16_t(-1) : int16_t(0);
    }
    for (int16_t k = table_state.list; k >= 0; k = h4prev(table_state.pool, k)) {
        if (d4flush(k) < 0) return -1;
    }
    return 0;
}
