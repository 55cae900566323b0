// Whether a key reads nothing but the current record of its table: then its value for a record
// is the same whenever and wherever that record's bytes are evaluated.
#include "engine/expr/expr.h"
#include "engine/expr/operations.h"
#include "engine/expr/value_io.h"

namespace {

// The operations whose value depends on more than their arguments: the record's position, the
// table's length, the clock.
bool depends_on_more(ExprOperation op) {
    return op == e4recno || op == e4reccount || op == e4date || op == e4time;
}

}  // namespace

bool e4record_only(const char* program, int16_t table) {
    const char* p = program + 2;
    p += 2 + load_i16(p);  // the expression's text
    if (load_i16(p) != table) return false;
    p += 2;
    for (;;) {
        const int16_t code = load_i16(p);
        p += 2;
        if (code == kEndCode) return true;
        if (code < 0 || code >= kFunctionRows - 1) return false;
        if (code == kPushChar) {
            p += 2 + load_i16(p);
        } else if (code == kPushNum) {
            p += 8;
        } else if (code < kPushChar) {
            if (load_i16(p + 2) != table) return false;
            p += 4;
        } else if (depends_on_more(e4functions[code].operation)) {
            return false;
        }
    }
}
