// Date and number conversions: date texts, day numbers, pictures, numbers as text and the
// key form of numbers.
#pragma once

#include <array>
#include <cstdint>

#include "engine/core/number_text.h"  // c3ltoa, and the text of c3dtoa

// Days before each month, indexed by month 1 to 12 (index 13 closes December, index 0 is 0).
inline constexpr std::array<int16_t, 14> c3days_before_month = {0,   0,   31,  59,  90,  120, 151,
                                                                181, 212, 243, 273, 304, 334, 365};
static_assert(c3days_before_month[13] == 365);

// Month names, 9 characters each; row 0 is blank. "Febuary" is the stored spelling, compared
// and written that way.
inline constexpr char c3month_names[13][10] = {
    "         ", "January  ", "Febuary  ", "March    ", "April    ", "May      ", "June     ",
    "July     ", "August   ", "September", "October  ", "November ", "December "};
static_assert(sizeof(c3month_names) == 130);

// The blank date as a day number.
inline constexpr double c3blank_day = 1.0E100;

// Engine-wide state of the conversions: the buffer that c3dbf_pict, c3pict_dbf and c3dtoa
// write into (valid until the next of those calls) and the number that c3atod reads into.
struct ConvertState {
    char buffer[130] = {};
    double number = 0.0;
};
extern ConvertState convert_state;
void convert_reset();

// Reads a decimal number (blanks, sign, digits, point, exponent) from the first length
// bytes (at most 49); a text without digits gives 0. Returns the engine-wide number.
double* c3atod(const char* text, int16_t length);
// The same reading through the C library's, whatever the text: c3atod takes it for texts
// that it does not read faster itself.
double* c3atod_general(const char* text, int16_t length);

// Reads an integer (blanks, sign, digits) from the first length bytes (at most 127); no
// digits give 0.
int16_t c3atoi(const char* text, int16_t length);

// The number as text of width |width| (at most 128) with the given decimals, rounded halves
// away from zero, right-aligned; "*" throughout when it does not fit or is not finite.
// NUL-terminated, in the conversion buffer (c3dtoa_into writes it elsewhere).
char* c3dtoa(double number, int16_t width, int16_t decimals);

// Rewrites a number's text in place into index-key form: leading blanks and "-" become "0",
// and a negative number's characters c become 0x5C - c. Returns 0.
int16_t c3num_key(char* text, int16_t length);

// The index key of a number computed (17 characters: 14 integer digits, the point and 2
// decimals of its magnitude rounded halves away from zero, complemented when it is below 0),
// the very text that c3dtoa of the magnitude at width 17 with 2 decimals gives with its
// leading blanks made "0"; no NUL. False, with nothing written, for a number that does not
// fit (or is not finite): its key is that conversion's asterisks.
bool c3number_key(double value, char* key);

// Date text "CCYYMMDD" to a day number: 0 for a valid date, -2 for the blank date (1.0E100
// stored), -1 otherwise (nothing stored). Reads at most 8 characters; a NUL ends the text
// early and the missing characters count as blanks.
int16_t c3dbf_dt(const char* text, double* day);

// Day number to the date text "CCYYMMDD" (8 characters, no NUL); for the blank date 8 blanks
// and a NUL, so place needs room for 9 bytes.
void C3DT_DBF(char* place, double day);

// Date text "CCYYMMDD" shaped by a picture ("C", "Y", "M", "D" digits; "MMM" and longer the
// month's name), NUL-terminated, in the conversion buffer.
char* c3dbf_pict(const char* date, const char* picture);

// Text read through a picture into "CCYYMMDD" and a NUL, in the conversion buffer; 8 blanks
// when the picture's positions hold only blanks. A text shorter than the picture counts as
// blanks beyond its end.
char* c3pict_dbf(const char* text, const char* picture);
