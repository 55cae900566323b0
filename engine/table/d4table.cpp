// Walking the open tables, newest first.
#include "engine/core/core.h"
#include "engine/table/table.h"

// Slot numbers link the walk: d4table_count follows d4table_first and d4table_next until a
// negative number, which a missing pool gives at once.
int16_t d4table_first() {
    return table_state.pool == nullptr ? int16_t(-1) : table_state.list;
}

int16_t d4table_next(int16_t table) {
    return d4slot(table) == nullptr ? int16_t(-1) : h4prev(table_state.pool, table);
}

int16_t d4table_count() {
    int16_t count = 0;
    for (int16_t t = d4table_first(); t >= 0; t = d4table_next(t))
        ++count;
    return count;
}
