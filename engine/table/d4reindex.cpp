// Rebuilding every index of the selected table from its records.
#include "engine/error/error.h"
#include "engine/reindex/reindex.h"
#include "engine/table/table.h"

int16_t d4reindex() {
    if (d4current() == nullptr) {
        u4error(kErrNoDatabase);
        return -1;
    }
    // The pack's rebuild: the indexes stay locked with the table until the close.
    return i4reindex(-1, nullptr, true);
}

int16_t d4reindex_possible() {
    if (d4current() == nullptr) {
        u4error(kErrNoDatabase);
        return -1;
    }
    const int32_t count = d4reccount();
    if (count < 0) return -1;
    if (i4reindex_check(-1, count) == 0) return 0;
    d4reindex_abandon();
    return -1;
}

void d4reindex_abandon() {
    i4pack_keys_drop();
    i4scratch_give_back();
}

bool d4reindex_keys_begin(int32_t count) {
    return d4current() != nullptr && i4pack_keys_begin(count);
}

void d4reindex_keys_take(const char* records, int32_t count, int32_t first_number) {
    i4pack_keys_take(records, count, first_number);
}

int32_t d4reindex_keys_take_beside(const char* records, int32_t count, int32_t first_number) {
    return i4pack_keys_take_beside(records, count, first_number);
}

bool d4reindex_keys_live() {
    return i4pack_keys_live();
}
