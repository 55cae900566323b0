// Text operations: the two joins, substring search, part of a text, upper case, number to
// text and back, and the conditional choice.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/expr/operations.h"
#include "engine/expr/value_io.h"

namespace {

// A number cut toward zero, held within a range that no length or position exceeds.
int32_t cut(double x) {
    if (!(x == x)) return 0;
    if (x > 1e9) return 1000000000;
    if (x < -1e9) return -1000000000;
    return int32_t(x);
}

}  // namespace

// The second text already follows the first: joining costs nothing.
void e4concat(ExprValue* v) {
    v->len = int16_t(v[0].len + v[1].len);
    v->type = kTypeChar;
}

// The first text's trailing blanks (and NULs) move behind the second text.
void e4concat_trim(ExprValue* v) {
    ExprValue& a = v[0];
    const ExprValue& b = v[1];
    int16_t k = 0;
    while (k < a.len && (a.pos[a.len - 1 - k] == ' ' || a.pos[a.len - 1 - k] == '\0'))
        ++k;
    char* to = a.pos + a.len - k;
    std::memmove(to, b.pos, size_t(b.len));
    std::memset(to + b.len, ' ', size_t(k));
    a.len = int16_t(a.len + b.len);
    a.type = kTypeChar;
}

// True when the first text occurs in the second; an empty first text always does.
void e4contain(ExprValue* v) {
    if (e4room(v, 2) < 0) return;
    const ExprValue& a = v[0];
    const ExprValue& b = v[1];
    bool found = false;
    for (int i = 0; i + a.len <= b.len && !found; ++i)
        found = std::memcmp(b.pos + i, a.pos, size_t(a.len)) == 0;
    store_i16(v->pos, found ? 1 : 0);
    v->type = kTypeLog;
    v->len = 2;
}

void e4iif(ExprValue* v) {
    const ExprValue& chosen = load_i16(v[0].pos) != 0 ? v[1] : v[2];
    const ExprValue picked = chosen;
    std::memmove(v->pos, picked.pos, size_t(picked.len));
    v->type = picked.type;
    v->len = picked.len;
}

// Width w (cut toward zero) and d decimals; a width of 0 or less gives an empty text, and a
// width above 128 blanks before the 128-character number (asterisks when it does not fit).
void e4str(ExprValue* v) {
    const double number = load_f64(v[0].pos);
    const int32_t w = cut(load_f64(v[1].pos));
    const int32_t d32 = cut(load_f64(v[2].pos));
    const int16_t d = int16_t(d32 > 128 ? 128 : (d32 < -128 ? -128 : d32));
    if (w <= 0) {
        v->type = kTypeChar;
        v->len = 0;
        return;
    }
    if (e4room(v, int16_t(w > 32767 ? 32767 : w)) < 0) return;
    const int16_t shown = int16_t(w > 128 ? 128 : w);
    const char* text = c3dtoa(number, shown, d);
    const int32_t pad = w - shown;
    const char fill = text[0] == '*' ? '*' : ' ';
    std::memset(v->pos, fill, size_t(pad));
    std::memcpy(v->pos + pad, text, size_t(shown));
    v->type = kTypeChar;
    v->len = int16_t(w);
}

void e4substr_span(double from, double count, int32_t length, int32_t* start, int32_t* n) {
    int32_t s = cut(from) - 1;
    if (s < 0) s = 0;
    if (s > length) {
        *start = s;
        *n = 0;
        return;
    }
    int32_t c = cut(count);
    if (c > length - s) c = length - s;
    if (c < 0) c = 0;
    *start = s;
    *n = c;
}

// From position b (from 1) at most c bytes; a count below 0 gives an empty text.
void e4substr(ExprValue* v) {
    ExprValue& a = v[0];
    int32_t s = 0, n = 0;
    e4substr_span(load_f64(v[1].pos), load_f64(v[2].pos), a.len, &s, &n);
    a.type = kTypeChar;
    if (n > 0) std::memmove(a.pos, a.pos + s, size_t(n));
    a.len = int16_t(n);
}

namespace {

constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHigh = 0x8080808080808080u;

// The high bit of each NUL byte of w.
uint64_t nul_bytes(uint64_t w) {
    return ~(((w & ~kHigh) + ~kHigh) | w | ~kHigh);
}

// w with its letters a to z in upper case, up to its first NUL: per byte, the high bit of
// (low seven bits + 0x1F) says >= 'a', that of (low seven bits + 5) says > 'z', and bytes
// from 0x80 up are no letters.
uint64_t upper_word(uint64_t w) {
    const uint64_t low7 = w & ~kHigh;
    uint64_t lower = (low7 + 0x1F * kOnes) & ~(low7 + 5 * kOnes) & ~w & kHigh;
    if (const uint64_t nul = nul_bytes(w); nul != 0)
        lower &= (uint64_t{1} << (__builtin_ctzll(nul) - 7)) - 1;
    return w - (lower >> 2);  // 'a' - 'A' is 0x20
}

}  // namespace

void e4upper_copy(char* to, const char* from, size_t n) {
    if (n < 8) {
        size_t i = 0;
        for (; i < n && from[i] != '\0'; ++i)
            to[i] = from[i] >= 'a' && from[i] <= 'z' ? char(from[i] - 'a' + 'A') : from[i];
        if (to != from) std::memcpy(to + i, from + i, n - i);
        return;
    }
    // The last eight bytes hold the rest when the length is no multiple of eight. They are
    // read before the words in front of them are written, which would stall the read; the
    // bytes that both hold come out the same either way.
    uint64_t tail;
    std::memcpy(&tail, from + n - 8, 8);
    for (size_t i = 0; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, from + i, 8);
        const bool last = nul_bytes(w) != 0;
        w = upper_word(w);
        std::memcpy(to + i, &w, 8);
        if (last) {
            if (to != from) std::memcpy(to + i + 8, from + i + 8, n - i - 8);
            return;
        }
    }
    if (n % 8 != 0) {
        tail = upper_word(tail);
        std::memcpy(to + n - 8, &tail, 8);
    }
}

// Letters a to z up to the first NUL in the value.
void e4upper(ExprValue* v) {
    if (e4room(v, int16_t(v->len + 1)) < 0) return;
    v->pos[v->len] = '\0';
    e4upper_copy(v->pos, v->pos, size_t(v->len));
    v->type = kTypeChar;
}

void e4val(ExprValue* v) {
    if (e4room(v, 8) < 0) return;
    store_f64(v->pos, *c3atod(v->pos, v->len));
    v->type = kTypeNum;
    v->len = 8;
}
