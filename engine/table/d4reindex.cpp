// Rebuilding every index of the selected table from its records.
#include "engine/error/error.h"
#include "engine/index/index.h"
#include "engine/table/table.h"

int16_t d4reindex_possible() {
    TableSlot* t = d4current();
    if (t == nullptr) {
        u4error(kErrNoDatabase);
        return -1;
    }
    // The index rebuild is not part of the engine yet: a table with indexes is not packed,
    // so that its indexes are not left pointing at the wrong records.
    if (t->index_list < 0) return 0;
    u4error(kErrIndexBuild, i4name(t->index_list));
    return -1;
}

int16_t d4reindex() {
    // Until the rebuild exists, a table without indexes is all there is to rebuild.
    return d4reindex_possible();
}
