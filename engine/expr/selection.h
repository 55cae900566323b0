// Putting back the table selection that an expression operation found, also when none was
// selected (d4select cannot select "none").
#pragma once

#include "engine/table/table.h"

inline void expr_restore_selection(int16_t selected) {
    if (selected < 0)
        table_state.selected = -1;
    else
        d4select(selected);
}
