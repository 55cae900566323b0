// Numbers in index-key form: digit text whose byte order is the numbers' order.
#include <cstdint>

#include "engine/expr/convert.h"

int16_t c3num_key(char* text, int16_t length) {
    bool negative = false;
    for (int16_t i = 0; i < length && (text[i] == ' ' || text[i] == '-'); ++i) {
        if (text[i] == '-') negative = true;
        text[i] = '0';
    }
    // Complementing every character reverses the order among negative numbers and puts them
    // all below the positive ones.
    if (negative) {
        for (int16_t i = 0; i < length; ++i) {
            text[i] = static_cast<char>(0x5C - static_cast<unsigned char>(text[i]));
        }
    }
    return 0;
}
