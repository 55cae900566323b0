// Numbers as fixed-width text: the base's own, for file names, messages and window fields,
// and the algorithms that the expression engine's conversions use.
#pragma once

#include <cstdint>

// Writes exactly |width| characters of value at destination, no NUL: digits right-aligned,
// with leading zeros for a negative width and leading blanks (and room for a "-") for a
// positive one; "*" throughout when the value does not fit.
void c3ltoa(int32_t value, char* destination, int16_t width);

// The number as text of width |width| (at most kNumberWidthMax) with the given decimals,
// rounded halves away from zero, right-aligned; "*" throughout when it does not fit or is not
// finite. Written NUL-terminated at destination, which has room for the width and the NUL;
// returns destination.
char* c3dtoa_into(double number, char* destination, int16_t width, int16_t decimals);
