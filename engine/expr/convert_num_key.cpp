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

// "00" to "99", two characters each.
constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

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
    uint64_t cents = 0;            // a magnitude below 1/1600 stays 0.00
    if (shift < 64) {
        const uint64_t hundredfold = mantissa * 100;  // below 2^60
        cents = hundredfold >> shift;
        const uint64_t rest = hundredfold & ((uint64_t{1} << shift) - 1);
        if (rest >= (uint64_t{1} << (shift - 1))) ++cents;
    }
    constexpr uint64_t kLimit = 10000000000000000u;  // 10^14 with 2 decimals
    if (cents >= kLimit) return false;
    // Zeros, then the digits from the right two at a time, as far as the number has any.
    std::memcpy(key, "00000000000000.00", 17);
    std::memcpy(key + 15, kDigitPairs + 2 * (cents % 100), 2);
    uint64_t integer = cents / 100;
    for (int at = 12; integer != 0; at -= 2) {
        std::memcpy(key + at, kDigitPairs + 2 * (integer % 100), 2);
        integer /= 100;
    }
    if (value < 0) complement(key, 17);
    return true;
}
