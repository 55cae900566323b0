// The type check: a walk over the postfix program with a stack of types, choosing the
// overload of every operator and function and recording the type of the whole expression.
#include "engine/error/error.h"
#include "engine/expr/expr.h"
#include "engine/expr/value_io.h"

namespace {

constexpr int16_t kTypeEntries = 18;

[[noreturn]] void inconsistent() {
    u4fatal(kErrOverwritten, "e4type_check", expr_state.parse_text);
}

}  // namespace

int16_t e4type_check(char* first) {
    TypeEntry stack[kTypeEntries + 1];
    int16_t depth = 0;
    char* p = first;
    for (;;) {
        char* const at = p;
        const int16_t code = load_i16(p);
        p += 2;
        if (code == kEndCode) {
            if (depth != 1) inconsistent();
            expr_state.result_type = stack[0].type;
            return 0;
        }
        if (code >= 0 && code <= kPushNum) {
            stack[depth++] = TypeEntry{at, e4functions[code].result_type};
            if (code == kPushChar)
                p += 2 + load_i16(p);
            else
                p += code == kPushNum ? 8 : 4;
        } else if (code < kFunctionRows - 1 && code > kPushNum) {
            const int16_t count = e4functions[code].param_count;
            if (depth < count) inconsistent();
            depth = int16_t(depth - count);
            if (e4match(at, stack + depth) < 0) return -1;
            ++depth;
        } else {
            inconsistent();
        }
        if (depth > kTypeEntries) {
            u4error(kErrOverflow, expr_state.parse_text);
            return -1;
        }
    }
}
