// Rebuilding every index of the selected table from its records.
#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/index/index.h"
#include "engine/table/table.h"

namespace {

// Reports the first index of the table: error 300 with its name. 0 when it has none.
int16_t refuse_indexes(const TableSlot* t) {
    if (t->index_list < 0) return 0;
    u4error(300, i4name(t->index_list));
    return -1;
}

}  // namespace

int16_t d4reindex_possible() {
    TableSlot* t = d4current();
    if (t == nullptr) {
        u4error(240);
        return -1;
    }
    // The index rebuild is not part of the engine yet: a table with indexes is not packed,
    // so that its indexes are not left pointing at the wrong records.
    return refuse_indexes(t);
}

int16_t d4reindex() {
    TableSlot* t = d4current();
    if (t == nullptr) {
        u4error(240);
        return -1;
    }
    return refuse_indexes(t);
}
