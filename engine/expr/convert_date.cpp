// Date texts "CCYYMMDD" and day numbers (Julian day numbers, proleptic Gregorian).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/error/error.h"
#include "engine/expr/convert.h"

namespace {

constexpr int64_t day_offset = 1721425;  // day number of the day before 0001-01-01

bool is_leap(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days before the year; divisions cut toward zero, also for years below 1.
int64_t days_before_year(int64_t year) {
    const int64_t y = year - 1;
    // For the year 2000, y is 1999 and the sum is 729635 + 499 - 19 + 4 = 730119 days.
    return 365 * y + y / 4 - y / 100 + y / 400;
}

}  // namespace

int16_t c3dbf_dt(const char* text, double* day) {
    char t[8];
    // A short text is filled up with blanks, so the fixed slices below can be read whatever its
    // length.
    std::memset(t, ' ', sizeof t);
    for (int k = 0; k < 8 && text[k] != '\0'; ++k)
        t[k] = text[k];

    const int16_t year = c3atoi(t, 4);
    // A blank year reads as 0, but only eight blanks make the blank date; a zero year with a month
    // and day goes on as year 0.
    if (year == 0 && std::memcmp(t, "        ", 8) == 0) {
        *day = c3blank_day;
        return -2;
    }
    const int16_t month = c3atoi(t + 4, 2);
    const int16_t dom = c3atoi(t + 6, 2);
    // The month must be in range before it indexes the table below.
    if (year < 0 || month < 1 || month > 12) return -1;
    const bool leap = is_leap(year);
    const int length = c3days_before_month[size_t(month) + 1] - c3days_before_month[size_t(month)] +
                       (month == 2 && leap ? 1 : 0);
    if (dom < 1 || dom > length) return -1;
    // The leap day counts only from March on: 1 March 2000 is day 59 + 1 + 1 = 61, which gives day
    // number 2451605.
    const int64_t day_of_year =
        c3days_before_month[size_t(month)] + dom + (month > 2 && leap ? 1 : 0);
    *day = static_cast<double>(days_before_year(year) + day_of_year + day_offset);
    return 0;
}

void C3DT_DBF(char* place, double day) {
    if (day == c3blank_day) {
        // Nine bytes are copied, the literal's NUL included; the other results fill only eight.
        std::memcpy(place, "        ", 9);
        return;
    }
    // A day number that no 32-bit count of days can hold has no date to show.
    if (!(day > -2147483649.0 && day < 2147483648.0)) {
        std::memset(place, '*', 8);
        return;
    }
    // The cast drops any fraction of a day; the subtraction is done in 64 bits so that it cannot
    // overflow near the lowest day numbers.
    const int64_t n = static_cast<int64_t>(static_cast<int32_t>(day)) - day_offset;

    // The average year length gives only an estimate, which the two loops correct. Day 1461 is
    // estimated as year 5, day 0, and becomes year 4, day 366.
    int64_t year = static_cast<int64_t>(static_cast<double>(n) / 365.2425) + 1;
    int64_t day_of_year = n - days_before_year(year);
    while (day_of_year <= 0) {
        --year;
        day_of_year = n - days_before_year(year);
    }
    while (day_of_year > (is_leap(year) ? 366 : 365)) {
        day_of_year -= is_leap(year) ? 366 : 365;
        ++year;
    }

    const bool leap = is_leap(year);
    int month = 1;
    // Stops at the first month whose end is not before the day. In a leap year day 60 passes
    // January, then meets February's end, 59 + 1, and becomes 29 February.
    while (month <= 12 &&
           c3days_before_month[size_t(month) + 1] + (leap && day_of_year > 59 ? 1 : 0) <
               day_of_year) {
        ++month;
    }
    if (month > 12) {
        u4fatal(kErrOverwritten, "C3DT_DBF");
        return;
    }
    const int64_t dom =
        day_of_year - c3days_before_month[size_t(month)] - (leap && month > 2 ? 1 : 0);
    c3ltoa(static_cast<int32_t>(year), place, -4);
    c3ltoa(month, place + 4, -2);
    c3ltoa(static_cast<int32_t>(dom), place + 6, -2);
}
