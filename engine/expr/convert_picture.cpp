// Date texts shaped by a picture, and read back through one.
#include <cstdint>
#include <cstring>

#include "engine/expr/convert.h"

namespace {

// Pictures are taken up to the conversion buffer's size.
constexpr size_t picture_limit = sizeof(ConvertState::buffer) - 1;

size_t picture_length(const char* picture) {
    // A longer picture is cut at 129 characters, which leaves room for the NUL in the conversion
    // buffer.
    return strnlen(picture, picture_limit);
}

// Both case helpers change ASCII letters only and do not depend on the locale.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

char* c3dbf_pict(const char* date, const char* picture) {
    // The buffer is overwritten before the date is read, so neither argument may lie in it.
    char* buf = convert_state.buffer;
    const size_t len = picture_length(picture);
    std::memset(buf, ' ', sizeof convert_state.buffer);
    // The result starts as a copy of the picture, so separators stay: "20240315" through
    // "MM/DD/CCYY" gives "03/15/2024".
    std::memcpy(buf, picture, len);
    buf[len] = '\0';

    char t[8];
    std::memset(t, ' ', sizeof t);
    for (int k = 0; k < 8 && date[k] != '\0'; ++k)
        t[k] = date[k];

    static constexpr char run_letters[4] = {'C', 'Y', 'M', 'D'};
    for (int run = 0; run < 4; ++run) {
        const char letter = run_letters[run];
        const char* found = static_cast<const char*>(std::memchr(picture, letter, len));
        if (found == nullptr) continue;
        const size_t pos = static_cast<size_t>(found - picture);
        // Only the first run of each letter is filled, and at most two places of it; run 2, the
        // month, takes characters 4 and 5 of the date.
        for (size_t k = 0; k < 2 && pos + k < len && picture[pos + k] == letter; ++k) {
            buf[pos + k] = t[2 * size_t(run) + k];
        }
    }

    const char* first_m = static_cast<const char*>(std::memchr(picture, 'M', len));
    if (first_m != nullptr) {
        const size_t pos = static_cast<size_t>(first_m - picture);
        size_t k = 0;
        while (pos + k < len && picture[pos + k] == 'M')
            ++k;
        // Three or more M's take the name instead, over the two digits placed above, so this must
        // follow that loop. "MMM" gives "Mar" for month 3.
        if (k > 2) {
            int16_t month = c3atoi(t + 4, 2);
            // The clamps keep the index inside the name table; month 0, as from a blank date,
            // selects its blank row.
            if (month < 0) month = 1;
            if (month > 12) month = 12;
            std::memcpy(buf + pos, c3month_names[month], k < 9 ? k : 9);
            if (k > 9) std::memset(buf + pos + 9, ' ', k - 9);
        }
    }
    return buf;
}

char* c3pict_dbf(const char* text, const char* picture) {
    char* buf = convert_state.buffer;
    // As the buffer is blanked first, text and picture must lie elsewhere.
    std::memset(buf, ' ', 8);
    buf[8] = '\0';
    const size_t len = picture_length(picture);
    const size_t text_len = strnlen(text, len);
    auto at = [&](size_t pos) { return pos < text_len ? text[pos] : ' '; };

    int count_c = 0, count_y = 0, count_m = 0, count_d = 0;
    size_t first_m = 0;
    // Letters are counted over the whole picture, even when separated. The first two of each kind
    // fill their places, and the counts later show which parts the picture lacks.
    for (size_t pos = 0; pos < len; ++pos) {
        switch (picture[pos]) {
            case 'C':
                if (count_c < 2) buf[count_c] = at(pos);
                ++count_c;
                break;
            case 'Y':
                if (count_y < 2) buf[2 + count_y] = at(pos);
                ++count_y;
                break;
            case 'M':
                if (count_m == 0) first_m = pos;
                if (count_m < 2) buf[4 + count_m] = at(pos);
                ++count_m;
                break;
            case 'D':
                if (count_d < 2) buf[6 + count_d] = at(pos);
                ++count_d;
                break;
            default:
                break;
        }
    }
    // This test must precede the defaults, or a blank entry would turn into a date.
    if (std::memcmp(buf, "        ", 8) == 0) return buf;

    // Defaults serve only parts absent from the picture: "03/15/99" through "MM/DD/YY" becomes
    // "19990315".
    if (count_c == 0) std::memcpy(buf, "19", 2);
    if (count_y == 0) std::memcpy(buf + 2, "01", 2);
    if (count_m == 0) std::memcpy(buf + 4, "01", 2);
    if (count_d == 0) std::memcpy(buf + 6, "01", 2);

    if (count_m > 2) {
        // The first two letters of the name were stored as if digits and are erased. A name that
        // matches no month leaves blanks, which end as "00", a month that c3dbf_dt rejects.
        buf[4] = buf[5] = ' ';
        char name[3];
        size_t n = count_m < 3 ? static_cast<size_t>(count_m) : 3;
        for (size_t k = 0; k < n; ++k)
            name[k] = ascii_lower(at(first_m + k));
        // Without trailing blanks a shorter entry can match, and the earliest month wins: "ju"
        // gives June, "ma" March.
        while (n > 0 && name[n - 1] == ' ')
            --n;
        if (n > 0) {
            // The table holds names with one leading capital, so "MAR" and "mar" are both compared
            // as "Mar".
            name[0] = ascii_upper(name[0]);
            for (int32_t month = 1; month <= 12; ++month) {
                if (std::memcmp(c3month_names[month], name, n) == 0) {
                    c3ltoa(month, buf + 4, 2);
                    break;
                }
            }
        }
    }
    // Remaining blanks become zeros, so a day typed as " 5" is stored as "05".
    for (int k = 0; k < 8; ++k) {
        if (buf[k] == ' ') buf[k] = '0';
    }
    return buf;
}
