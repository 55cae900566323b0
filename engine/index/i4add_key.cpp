// Putting back a key that was already in the index: an insertion that does not ask the filter,
// which would judge whatever record is current and could drop the key in silence.
#include "engine/index/index.h"

int16_t i4add_key(int16_t index, const void* key, int32_t record_number) {
    IndexSlot* ix = i4slot(index);
    if (ix == nullptr) return -1;
    int16_t (*filter)() = ix->filter;
    ix->filter = nullptr;
    const int16_t rc = i4add(index, key, record_number);
    i4slot(index)->filter = filter;
    return rc;
}
