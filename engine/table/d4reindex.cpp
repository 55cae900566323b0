// Rebuilding every index of the selected table from its records.
#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/index/index.h"
#include "engine/table/table.h"

int16_t d4reindex() {
    TableSlot* t = d4current();
    if (t == nullptr) {
        u4error(240);
        return -1;
    }
    // The index rebuild is not part of the engine yet: an index that would need it is
    // reported instead of being left pointing at the wrong records.
    for (int16_t i = t->index_list; i >= 0; i = h4prev(index_state.pool, i)) {
        u4error(300, i4name(i));
        return -1;
    }
    return 0;
}
