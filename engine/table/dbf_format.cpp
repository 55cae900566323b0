// Field descriptors written afresh.
#include "engine/table/dbf_format.h"

#include <cstring>

// Clears the descriptor first, so bytes not set afterwards stay zero, including the one ending the
// name; a 'C' length of 300 becomes bytes 44 and 1.
void dbf_descriptor_encode(uint8_t* d, const char* name, char type, uint16_t length,
                           uint8_t decimals) {
    std::memset(d, 0, kDbfDescriptorSize);
    std::memcpy(d, name, strnlen(name, kDbfFieldNameSize - 1));
    d[11] = static_cast<uint8_t>(type);
    if (type == 'C') {
        le_put16(d + 16, length);
    } else {
        d[16] = static_cast<uint8_t>(length);
        d[17] = decimals;
    }
}
