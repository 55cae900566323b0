// Numbers as fixed-width text with decimals, written where the caller says.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/core/limits.h"
#include "engine/core/number_text.h"

namespace {

// Writes |x| rounded to d decimals, halves away from zero, as "I.F" (or "I" when d is 0) and
// returns its length. Fixed notation rounds exactly to nearest; only an exact half needs
// care, and a value can be an exact half only when it has at most d + 1 binary fraction
// digits, in which case d + 1 decimals show it exactly.
int rounded_text(double x, int d, char* out, int size) {
    const double scaled = std::ldexp(x, d + 1);
    if (scaled != std::trunc(scaled)) {
        return static_cast<int>(std::to_chars(out, out + size, x, std::chars_format::fixed, d).ptr -
                                out);
    }
    int n = static_cast<int>(
        std::to_chars(out, out + size, x, std::chars_format::fixed, d + 1).ptr - out);
    const bool up = out[n - 1] >= '5';
    n -= (d == 0) ? 2 : 1;  // drop the extra digit, and the point when there are no decimals
    if (!up) return n;
    int pos = n - 1;
    for (; pos >= 0; --pos) {
        if (out[pos] == '.') continue;
        if (out[pos] != '9') {
            ++out[pos];
            return n;
        }
        out[pos] = '0';
    }
    std::memmove(out + 1, out, static_cast<size_t>(n));
    out[0] = '1';
    return n + 1;
}

}  // namespace

char* c3dtoa_into(double number, char* destination, int16_t width, int16_t decimals) {
    char* buf = destination;
    int w = width < 0 ? -width : width;
    if (w > kNumberWidthMax) w = kNumberWidthMax;
    if (w == 0) {
        buf[0] = '\0';
        return buf;
    }
    std::memset(buf, '0', static_cast<size_t>(w));
    buf[w] = '\0';
    int d = 0;
    int i = w;
    if (decimals > 0) {
        d = decimals;
        if (d > 15) d = 15;
        if (d > w - 1) d = w - 1;
        i = w - d - 1;
        buf[i] = '.';
    }
    if (!std::isfinite(number)) {
        std::memset(buf, '*', static_cast<size_t>(w));
        return buf;
    }

    const bool negative = number < 0;
    char text[400];  // the largest double has 309 integer digits
    const int n = rounded_text(std::fabs(number), d, text, static_cast<int>(sizeof text));
    const int int_len = d > 0 ? n - d - 1 : n;
    // A magnitude below 1 has no integer digits; its fraction digits follow directly.
    const int p = (int_len == 1 && text[0] == '0') ? 0 : int_len;
    const char* fraction = text + int_len + 1;

    const int sign_pos = p > 0 ? i - p - 1 : (i == 1 ? 0 : i - 2);
    if (p > i || (negative && sign_pos < 0)) {
        std::memset(buf, '*', static_cast<size_t>(w));
        return buf;
    }
    if (p > 0) {
        std::memset(buf, ' ', static_cast<size_t>(i - p));
        std::memcpy(buf + i - p, text, static_cast<size_t>(p));
    } else if (i >= 1) {
        std::memset(buf, ' ', static_cast<size_t>(i - 1));
    }
    if (negative) buf[sign_pos] = '-';
    if (d > 0) std::memcpy(buf + i + 1, fraction, static_cast<size_t>(d));
    return buf;
}
