// The table layer's engine-wide state.
#include "engine/core/core.h"
#include "engine/table/table.h"

TableState table_state;

int16_t table_start() {
    if (h4create(&table_state.pool, 10, sizeof(TableSlot), 5) < 0) return -1;
    table_state.list = table_state.selected = -1;
    return 0;
}

void table_reset() {
    h4destroy(&table_state.pool);
    table_state = TableState{};
}
