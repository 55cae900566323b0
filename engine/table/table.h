// Table layer: DBF tables, records, locks, pack and close.
#pragma once

#include <cstdint>

struct TableSlot {
    int16_t next, prev;
    char placeholder[252];
};

// Engine-wide state of the table layer.
struct TableState {
    char* pool = nullptr;   // HandlePool of TableSlot
    int16_t list = -1;      // the open tables
    int16_t selected = -1;  // the selected table
};
extern TableState table_state;
int16_t table_start();  // creates the table pool
void table_reset();
