// The expression engine's engine-wide state.
#include "engine/core/core.h"
#include "engine/core/limits.h"
#include "engine/expr/expr.h"

ExprState expr_state;

int16_t expr_start() {
    expr_state.work = static_cast<char*>(u4alloc(kExprWorkSize));
    if (expr_state.work == nullptr) return -1;
    expr_state.work_size = kExprWorkSize;
    return 0;
}

void expr_reset() {
    u4free(expr_state.work);
    // Comes after the free because the default state has a null work pointer; expr_start must run
    // again before the next evaluation.
    expr_state = ExprState{};
    convert_reset();
}
