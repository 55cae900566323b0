// Finding open indexes, a table's indexes in turn, and the selected index with its filter.
#include <cstring>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/index/index.h"
#include "engine/table/table.h"

// Walks the tables' index lists from newest to oldest to find an open index, and keeps each
// table's choice of a selected one. The search by name goes from table to table, the search by
// file stays in the selected table. Selection and filter also act on the selected table, so
// d4select decides what they reach.
int16_t i4next(int16_t index) {
    return i4slot(index) == nullptr ? int16_t(-1) : h4prev(index_state.pool, index);
}

int16_t i4lookup(const char* name) {
    char canonical[u4name_size];
    u4name(canonical, name, ".NTX");
    for (int16_t t = d4table_first(); t >= 0; t = d4table_next(t)) {
        for (int16_t i = d4index_newest(t); i >= 0; i = i4next(i))
            if (std::strcmp(i4slot(i)->file_name, canonical) == 0) return i;
    }
    return -1;
}

int16_t i4lookup_file(int16_t handle) {
    for (int16_t i = d4index_newest(d4select(-1)); i >= 0; i = i4next(i))
        if (os::same_file(i4slot(i)->handle, handle)) return i;
    return -1;
}

int16_t i4select(int16_t index) {
    const int16_t table = d4select(-1);
    if (d4slot(table) == nullptr) {
        u4error(kErrNoDatabase);
        return -1;
    }
    int16_t previous = d4index_selected(table);
    if (previous >= 0) {
        // Flushed while still selected: its changed pages are written and its lock is given up
        // before another index takes over.
        i4flush(previous);
        d4index_select(table, -1);
    }
    if (index < 0) return previous;
    // Only an index on this table's list can be selected; any other number leaves none selected,
    // and the result is still the previous one.
    for (int16_t i = d4index_newest(table); i >= 0; i = i4next(i)) {
        if (i == index) {
            d4index_select(table, index);
            break;
        }
    }
    return previous;
}

int16_t i4current() {
    const int16_t table = d4select(-1);
    const int16_t selected = d4index_selected(table);
    // With none selected, the newest index stands in, so i4filter sets its filter there.
    return selected >= 0 ? selected : d4index_newest(table);
}

int16_t i4filter(int16_t (*filter)()) {
    int16_t index = i4current();
    if (index < 0) return index;
    i4slot(index)->filter = filter;
    return 0;
}

const char* i4name(int16_t index) {
    const IndexSlot* ix = i4slot(index);
    return ix == nullptr ? nullptr : ix->file_name;
}
