// Name lookup in the function table: operators and constants by prefix, functions by word
// (a function name may be shortened to any leading part of 4 or more characters).
#include <cstring>

#include "engine/expr/expr.h"

int16_t e4lookup(const char* text, int16_t length, int16_t first, int16_t last) {
    const bool prefix = length <= 0;
    int16_t len = 0;
    if (prefix) {
        while (len < 19 && text[len] != '\0' && text[len] != ' ')
            ++len;
    } else {
        len = length >= 20 ? 19 : length;
    }
    char copy[20];
    for (int16_t i = 0; i < len; ++i) {
        char c = text[i];
        copy[i] = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    }
    copy[len] = '\0';

    if (first < 0) first = 0;
    if (last >= kFunctionRows) last = kFunctionRows - 1;
    for (int16_t r = first; r <= last; ++r) {
        const ExprFunction& f = e4functions[r];
        if (f.code < 0) break;
        if (len == 0 || f.name[0] != copy[0]) continue;
        if (prefix) {
            if (f.name_len >= 1 && f.name_len <= len &&
                std::memcmp(copy, f.name, size_t(f.name_len)) == 0)
                return r;
        } else {
            if (len == f.name_len && std::memcmp(copy, f.name, size_t(len)) == 0) return r;
            if (len >= 4 && len <= f.name_len && std::memcmp(copy, f.name, size_t(len)) == 0)
                return r;
        }
    }
    return -1;
}
