// Integers as fixed-width text, for names, messages and keys.
#include <cstdint>
#include <cstring>

#include "engine/core/number_text.h"

void c3ltoa(int32_t value, char* destination, int16_t width) {
    const int32_t w = width < 0 ? -static_cast<int32_t>(width) : width;
    if (w == 0) return;
    // 64 bits, so that the magnitude of the smallest 32-bit value is representable.
    int64_t rest = value < 0 ? -static_cast<int64_t>(value) : value;
    for (int32_t pos = w - 1; pos >= 0; --pos) {
        destination[pos] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    if (rest != 0) {
        std::memset(destination, '*', static_cast<size_t>(w));
        return;
    }
    int32_t first = 0;  // position of the first shown digit
    if (width > 0) {
        while (first < w - 1 && destination[first] == '0')
            destination[first++] = ' ';
    }
    if (value < 0) {
        if (destination[0] != ' ') {
            std::memset(destination, '*', static_cast<size_t>(w));
            return;
        }
        destination[first - 1] = '-';
    }
}
