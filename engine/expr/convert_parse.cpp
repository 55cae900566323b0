// Numbers read from text: decimal numbers and integers.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/expr/convert.h"

namespace {

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Copies at most limit bytes of the text and ends them with a NUL; a negative length is none.
void copy_text(char* to, const char* text, int16_t length, int16_t limit) {
    int16_t n = length < 0 ? 0 : (length > limit ? limit : length);
    if (n > 0) std::memcpy(to, text, static_cast<size_t>(n));
    to[n] = '\0';
}

// Powers of ten that a double holds exactly.
constexpr double kExactTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The number of a text in plain notation (blanks, sign, digits, point, digits; no exponent)
// of at most 15 significant digits, as the general reading below gives it: those digits make
// an integer that a double holds exactly, and one division by an exact power of ten rounds
// once, to the nearest, as that reading does. False for any other text.
bool plain_number(const char* text, int16_t length, double* out) {
    const char* p = text;
    const char* const end = text + (length < 0 ? 0 : (length > 49 ? 49 : length));
    while (p < end && is_space(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    uint64_t digits = 0;
    int count = 0;     // digits read, leading zeros left out
    int seen = 0;      // digits read, leading zeros included
    int fraction = 0;  // digits after the point
    for (; p < end && is_digit(*p); ++p, ++seen) {
        if (digits == 0 && *p == '0') continue;
        digits = digits * 10 + uint64_t(*p - '0');
        if (++count > 15) return false;
    }
    if (p < end && *p == '.') {
        for (++p; p < end && is_digit(*p); ++p, ++seen) {
            if (++fraction > 22) return false;
            if (digits == 0 && *p == '0') continue;
            digits = digits * 10 + uint64_t(*p - '0');
            if (++count > 15) return false;
        }
    }
    if (seen == 0 || (p < end && (*p == 'e' || *p == 'E'))) return false;
    const double value = fraction == 0 ? double(digits) : double(digits) / kExactTens[fraction];
    *out = negative ? -value : value;
    return true;
}

}  // namespace

double* c3atod(const char* text, int16_t length) {
    if (plain_number(text, length, &convert_state.number)) return &convert_state.number;
    return c3atod_general(text, length);
}

double* c3atod_general(const char* text, int16_t length) {
    char copy[50];
    copy_text(copy, text, length, 49);
    // Only the plain decimal notation counts: the scan finds where it ends, so that other
    // notations (hexadecimal, "inf", "nan") read as the digits before them, or as 0.
    char* p = copy;
    while (is_space(*p))
        ++p;
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    int digits = 0;
    for (; is_digit(*p); ++p)
        ++digits;
    if (*p == '.') {
        ++p;
        for (; is_digit(*p); ++p)
            ++digits;
    }
    convert_state.number = 0.0;
    if (digits == 0) return &convert_state.number;
    if (*p == 'e' || *p == 'E') {
        char* e = p + 1;
        if (*e == '+' || *e == '-') ++e;
        if (is_digit(*e)) {
            while (is_digit(*e))
                ++e;
            p = e;
        }
    }
    *p = '\0';
    convert_state.number = std::strtod(start, nullptr);
    return &convert_state.number;
}

int16_t c3atoi(const char* text, int16_t length) {
    char copy[128];
    copy_text(copy, text, length, 127);
    const char* p = copy;
    while (is_space(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int32_t value = 0;
    // Beyond the 16-bit range the value stays at the nearest end of it.
    for (; is_digit(*p); ++p) {
        value = value * 10 + (*p - '0');
        if (value > 32768) value = 32768;
    }
    if (negative) value = -value;
    if (value > 32767) value = 32767;
    return static_cast<int16_t>(value);
}
