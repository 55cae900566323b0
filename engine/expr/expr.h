// Expression engine: parser, function table, evaluator, conversions, field references.
#pragma once

#include <cstdint>

#include "engine/expr/convert.h"

// Engine-wide state of the expression engine.
struct ExprState {
    char* work = nullptr;  // the work area shared by compilation and evaluation
    int16_t work_size = 0;
};
extern ExprState expr_state;
int16_t expr_start();  // allocates the 3000-byte work area
void expr_reset();
