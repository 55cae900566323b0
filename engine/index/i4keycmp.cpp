// Comparing two keys of an index.
#include "engine/file/file.h"
#include "engine/index/index.h"

int16_t i4keycmp(int16_t index, const void* a, const void* b) {
    const IndexSlot* ix = i4slot(index);
    if (ix == nullptr) return 0;
    return u4compare(a, b, uint16_t(ix->header.key_length));
}
