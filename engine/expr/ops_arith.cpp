// Arithmetic on numbers and day numbers, in place. A result that is not a finite number
// (division by zero, overflow, an invalid operation) fails the evaluation with error 540.
#include <cmath>

#include "engine/error/error.h"
#include "engine/expr/operations.h"
#include "engine/expr/value_io.h"

namespace {

void set_number(ExprValue* v, double value, int16_t type) {
    if (!std::isfinite(value)) {
        u4error(kErrOverflow, expr_state.expr_text);
        v->len = -1;
        return;
    }
    store_f64(v->pos, value);
    v->type = type;
    v->len = 8;
}

double a_of(const ExprValue* v) {
    return load_f64(v[0].pos);
}
double b_of(const ExprValue* v) {
    return load_f64(v[1].pos);
}

}  // namespace

// Date plus days is a date, whichever side the date is on.
void e4add(ExprValue* v) {
    set_number(v, a_of(v) + b_of(v), v[1].type == kTypeDay ? kTypeDay : v[0].type);
}

// Days between two dates is a number; a date minus days is a date.
void e4sub(ExprValue* v) {
    set_number(v, a_of(v) - b_of(v), v[0].type == v[1].type ? kTypeNum : kTypeDay);
}

void e4mul(ExprValue* v) {
    set_number(v, a_of(v) * b_of(v), kTypeNum);
}

void e4div(ExprValue* v) {
    set_number(v, a_of(v) / b_of(v), kTypeNum);
}

void e4power(ExprValue* v) {
    if (e4room(v, 8) < 0) return;
    set_number(v, std::pow(a_of(v), b_of(v)), kTypeNum);
}
