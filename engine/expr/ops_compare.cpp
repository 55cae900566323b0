// Comparisons of texts, numbers, day numbers and logical values; the kind of comparison
// follows the second operand's type. A text equals any shorter text that it begins with.
#include <cstring>

#include "engine/expr/operations.h"
#include "engine/expr/value_io.h"

namespace {

int compare(const ExprValue* v) {
    const ExprValue& a = v[0];
    const ExprValue& b = v[1];
    switch (b.type) {
        case kTypeChar: {
            const int16_t n = a.len < b.len ? a.len : b.len;
            const int r = n > 0 ? std::memcmp(a.pos, b.pos, size_t(n)) : 0;
            if (r != 0) return r < 0 ? -1 : 1;
            return a.len < b.len ? -1 : 0;
        }
        case kTypeLog:
            return (load_i16(a.pos) != 0) == (load_i16(b.pos) != 0) ? 0 : 1;
        default: {
            const double x = load_f64(a.pos), y = load_f64(b.pos);
            return x < y ? -1 : (x > y ? 1 : 0);
        }
    }
}

void set_result(ExprValue* v, bool value) {
    if (e4room(v, 2) < 0) return;
    store_i16(v->pos, value ? 1 : 0);
    v->type = kTypeLog;
    v->len = 2;
}

}  // namespace

void e4eq(ExprValue* v) {
    set_result(v, compare(v) == 0);
}
void e4ne(ExprValue* v) {
    set_result(v, compare(v) != 0);
}
void e4gt(ExprValue* v) {
    set_result(v, compare(v) > 0);
}
void e4ge(ExprValue* v) {
    set_result(v, compare(v) >= 0);
}
void e4lt(ExprValue* v) {
    set_result(v, compare(v) < 0);
}
void e4le(ExprValue* v) {
    set_result(v, compare(v) <= 0);
}
