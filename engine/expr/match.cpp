// Overload choice: the first row of an operator's group whose parameter types fit the
// arguments, a numeric or date field fitting with conversion.
#include "engine/error/error.h"
#include "engine/expr/expr.h"
#include "engine/expr/value_io.h"

namespace {

// An argument fits a parameter of equal type; a numeric field's text fits a number and a date
// field's text a day number, by pushing the field converted.
bool fits(int16_t arg, int16_t param) {
    return arg == param || (arg == kTypeNumText && param == kTypeNum) ||
           (arg == kTypeDate && param == kTypeDay);
}

}  // namespace

int16_t e4match(char* instruction, TypeEntry* args) {
    const int16_t r0 = load_i16(instruction);
    const int16_t code = e4functions[r0].code;
    for (int16_t r = r0; r < kFunctionRows && e4functions[r].code == code; ++r) {
        const ExprFunction& f = e4functions[r];
        bool ok = true;
        for (int16_t i = 0; i < f.param_count && ok; ++i)
            ok = fits(args[i].type, f.param_types[i]);
        if (!ok) continue;

        for (int16_t i = 0; i < f.param_count; ++i) {
            if (args[i].type == f.param_types[i]) continue;
            const int16_t push = load_i16(args[i].pos);
            if (push == kPushNumTextField) {
                store_i16(args[i].pos, kPushNumField);
            } else if (push == kPushDateField) {
                store_i16(args[i].pos, kPushDayField);
            } else {
                u4fatal(kErrOverwritten, "e4match");
            }
        }
        store_i16(instruction, r);
        args[0].type = f.result_type;
        args[0].pos = instruction;
        return 0;
    }
    u4error(kErrWrongType, "Expression:", expr_state.parse_text, "",
            "Function:", e4functions[r0].name);
    return -1;
}
