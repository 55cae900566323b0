// Rebuilding every index of the selected table from its records.
#include "engine/error/error.h"
#include "engine/reindex/reindex.h"
#include "engine/table/table.h"

int16_t d4reindex() {
    if (d4current() == nullptr) {
        u4error(kErrNoDatabase);
        return -1;
    }
    return i4reindex(-1);
}
