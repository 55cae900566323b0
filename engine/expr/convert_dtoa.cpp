// Numbers as fixed-width text with decimals, in the conversions' engine-wide buffer.
#include "engine/core/number_text.h"
#include "engine/expr/convert.h"

char* c3dtoa(double number, int16_t width, int16_t decimals) {
    return c3dtoa_into(number, convert_state.buffer, width, decimals);
}
