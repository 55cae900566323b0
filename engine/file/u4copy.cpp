// Memory moves used by the table and index layers.
#include <cstring>

#include "engine/file/file.h"

// The ranges may overlap. A negative count, which would become a huge size_t, moves nothing.
void u4copy(void* destination, const void* source, int32_t count) {
    if (count > 0) std::memmove(destination, source, static_cast<size_t>(count));
}

void u4fill(void* destination, uint8_t value, int32_t count) {
    if (count > 0) std::memset(destination, value, static_cast<size_t>(count));
}

// Only the sign is kept: narrowing a result of 65536 to 16 bits would give 0.
int16_t u4compare(const void* first, const void* second, uint16_t count) {
    int r = count == 0 ? 0 : std::memcmp(first, second, count);
    return static_cast<int16_t>(r < 0 ? -1 : r > 0 ? 1 : 0);
}
