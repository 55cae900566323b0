// Logical constants and operators; both operands have always been evaluated.
#include "engine/expr/operations.h"
#include "engine/expr/value_io.h"

namespace {

// Both operators read their operands before this runs, because arguments are evaluated first, so
// writing over v[0] loses nothing.
void set_logical(ExprValue* v, bool value) {
    store_i16(v->pos, value ? 1 : 0);
    v->type = kTypeLog;
    v->len = 2;
}

}  // namespace

void e4true(ExprValue* v) {
    if (e4room(v, 2) < 0) return;
    set_logical(v, true);
}

void e4false(ExprValue* v) {
    if (e4room(v, 2) < 0) return;
    set_logical(v, false);
}

// Neither this nor e4and or e4or calls e4room: the result reuses the first operand's two bytes.
void e4not(ExprValue* v) {
    set_logical(v, load_i16(v[0].pos) == 0);
}

void e4and(ExprValue* v) {
    set_logical(v, load_i16(v[0].pos) != 0 && load_i16(v[1].pos) != 0);
}

void e4or(ExprValue* v) {
    set_logical(v, load_i16(v[0].pos) != 0 || load_i16(v[1].pos) != 0);
}
