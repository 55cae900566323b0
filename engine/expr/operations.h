// The operations of the function table's named rows. Each writes its result over its first
// argument and sets that descriptor's type and length; after an error report the length is -1.
#pragma once

#include <cstddef>

#include "engine/expr/expr.h"

// Logical constants and operators.
void e4true(ExprValue* v);
void e4false(ExprValue* v);
void e4not(ExprValue* v);
void e4and(ExprValue* v);
void e4or(ExprValue* v);

// Arithmetic on numbers and day numbers.
void e4add(ExprValue* v);
void e4sub(ExprValue* v);
void e4mul(ExprValue* v);
void e4div(ExprValue* v);
void e4power(ExprValue* v);

// Texts.
void e4concat(ExprValue* v);
void e4concat_trim(ExprValue* v);
void e4contain(ExprValue* v);
void e4str(ExprValue* v);
void e4substr(ExprValue* v);
// The part SUBSTR takes of a text of length bytes: its start (from 0) and its n bytes.
void e4substr_span(double from, double count, int32_t length, int32_t* start, int32_t* n);
void e4upper(ExprValue* v);
// The row of UPPER in the function table.
inline constexpr int16_t kUpperRow = 73;
// The rows of SUBSTR, of DTOS of a date field's text, and of + joining two texts.
inline constexpr int16_t kSubstrRow = 71;
inline constexpr int16_t kDtosTextRow = 51;
inline constexpr int16_t kConcatRow = 29;
// Copies n bytes (to may be from itself) with the letters a to z up to the first NUL in upper
// case, eight bytes at a time: a branch per letter would be mispredicted on mixed-case texts.
void e4upper_copy(char* to, const char* from, size_t n);
void e4val(ExprValue* v);
void e4iif(ExprValue* v);

// Comparisons.
void e4eq(ExprValue* v);
void e4ne(ExprValue* v);
void e4gt(ExprValue* v);
void e4ge(ExprValue* v);
void e4lt(ExprValue* v);
void e4le(ExprValue* v);

// Dates and the clock.
void e4stod(ExprValue* v);
void e4ctod(ExprValue* v);
void e4dtos(ExprValue* v);
void e4dtoc(ExprValue* v);
void e4date(ExprValue* v);
void e4day(ExprValue* v);
void e4month(ExprValue* v);
void e4year(ExprValue* v);
void e4time(ExprValue* v);

// The expression's table.
void e4deleted(ExprValue* v);
void e4del(ExprValue* v);
void e4reccount(ExprValue* v);
void e4recno(ExprValue* v);
