// Numbers in index-key form: digit text whose byte order is the numbers' order.
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/expr/convert.h"

namespace {

// Every character c of a negative number's key becomes 0x5C - c: that reverses the order
// among negative numbers and puts them all below the positive ones.
void complement(char* text, int length) {
    for (int i = 0; i < length; ++i)
        text[i] = static_cast<char>(0x5C - static_cast<unsigned char>(text[i]));
}

}  // namespace

int16_t c3num_key(char* text, int16_t length) {
    bool negative = false;
    for (int16_t i = 0; i < length && (text[i] == ' ' || text[i] == '-'); ++i) {
        if (text[i] == '-') negative = true;
        text[i] = '0';
    }
    if (negative) complement(text, length);
    return 0;
}

bool c3number_key(double value, char* key) {
    // The magnitude is mantissa * 2^-shift exactly; the cents are its hundredfold, rounded
    // halves away from zero, in integers, as the text conversion rounds the exact value.
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const int exponent = int((bits >> 52) & 0x7FF);
    if (exponent == 0x7FF) return false;  // not a finite number
    uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
    int shift = 1074;
    if (exponent != 0) {
        mantissa |= uint64_t{1} << 52;
        shift = 1075 - exponent;
    }
    if (shift <= 0) return false;  // 2^52 and more: past 14 integer digits
    uint64_t cents = 0;
    if (shift < 64) {
        const uint64_t hundredfold = mantissa * 100;  // below 2^60
        cents = hundredfold >> shift;
        const uint64_t rest = hundredfold & ((uint64_t{1} << shift) - 1);
        if (rest >= (uint64_t{1} << (shift - 1))) ++cents;
    }                                                // else below 1/1600: 0.00
    constexpr uint64_t kLimit = 10000000000000000u;  // 10^14 with 2 decimals
    if (cents >= kLimit) return false;
    // Two halves of eight digits, each written two digits at a time: short chains of
    // divisions by constants.
    const uint64_t high = cents / 100000000;
    const uint64_t low = cents % 100000000;
    char digits[16];
    for (int half = 0; half < 2; ++half) {
        uint32_t part = uint32_t(half == 0 ? high : low);
        for (int i = 6; i >= 0; i -= 2) {
            const uint32_t pair = part % 100;
            part /= 100;
            digits[half * 8 + i] = static_cast<char>('0' + pair / 10);
            digits[half * 8 + i + 1] = static_cast<char>('0' + pair % 10);
        }
    }
    std::memcpy(key, digits, 14);
    key[14] = '.';
    key[15] = digits[14];
    key[16] = digits[15];
    if (value < 0) complement(key, 17);
    return true;
}
