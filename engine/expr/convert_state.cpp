// The conversions' engine-wide buffer and number.
#include "engine/expr/convert.h"

ConvertState convert_state;

void convert_reset() {
    convert_state = ConvertState{};
}
