// Date and number conversions.
#include "engine/expr/convert.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine_test.h"

namespace {

class ConvertTest : public EngineTest {};

// --- reading numbers ---

struct AtodCase {
    const char* text;
    int16_t length;
    double expected;
};

TEST_F(ConvertTest, AtodReadsThePlainDecimalNotation) {
    const AtodCase cases[] = {
        {"12.5", 4, 12.5},
        {"  -3.25xyz", 10, -3.25},
        {"+7", 2, 7.0},
        {"1.5E3", 5, 1500.0},
        {"2e-2", 4, 0.02},
        {"1e", 2, 1.0},  // an exponent without digits is not part of the number
        {"1e+", 3, 1.0},
        {".5", 2, 0.5},
        {"5.", 2, 5.0},
        {"abc", 3, 0.0},  // no digits
        {"", 0, 0.0},
        {"-", 1, 0.0},
        {"0x1A", 4, 0.0},  // hexadecimal is not read: the 0 before the x
        {"inf", 3, 0.0},
        {"nan", 3, 0.0},
        {"12345", 3, 123.0},  // only length bytes count
        {"1.2.3", 5, 1.2},
        {" \t\n42", 5, 42.0},
        {"42", -1, 0.0},  // a negative length reads nothing
    };
    for (const AtodCase& c : cases) {
        const double* got = c3atod(c.text, c.length);
        EXPECT_DOUBLE_EQ(*got, c.expected) << '"' << c.text << "\" length " << c.length;
    }
}

TEST_F(ConvertTest, AtodReadsAtMost49Bytes) {
    std::string text(60, '0');
    text[48] = '7';  // the 49th byte is read
    text[49] = '9';  // the 50th is not
    EXPECT_DOUBLE_EQ(*c3atod(text.c_str(), 60), 7.0);
    EXPECT_DOUBLE_EQ(*c3atod(text.c_str(), 50), 7.0);
}

TEST_F(ConvertTest, AtodKeepsOneEngineWideResult) {
    const double* first = c3atod("1", 1);
    const double* second = c3atod("2", 1);
    EXPECT_EQ(first, second);
    EXPECT_DOUBLE_EQ(*first, 2.0);
}

// The fast reading of plain texts gives the very double that the general reading gives,
// sign of zero included, and both agree where the fast one steps aside.
TEST_F(ConvertTest, AtodAgreesWithTheGeneralReadingBitForBit) {
    std::vector<std::string> texts = {
        "0",
        "-0",
        "-0.00",
        "  -0",
        "+0.0",
        "0.1",
        "0.3",
        "2.675",
        "1.005",
        "-1.005",
        "0.0000000000000000000001",
        "0.00000000000000000000001",  // 22 and 23 fraction digits
        "999999999999999",
        "9999999999999999",
        "123456789012345.6",
        "12345678901234.56",
        "9007199254740993",
        "0.1234567890123456789",
        "   -500000.00",
        "  999999.99",
        "    -5000",
        "   12.50",
        "1.5E3",
        "1e",
        "12.",
        ".5",
        "-.5",
        ".",
        "-",
        "+",
        "",
        "  ",
        "12 34",
        "1-2",
        "1.2.3",
        "12\0"
        "34",
        "00000000000000000000000000000001",
        "000000000000000000000.5000000",
        "4.35",
        "8.675",
        "-0.005",
        "1797693134862315",
    };
    // The table layout of the benches: every width from 1 to 20 with 0 to 4 decimals.
    char text[64];
    for (int width = 1; width <= 20; ++width)
        for (int decimals = 0; decimals <= 4; ++decimals)
            for (double v : {0.0, -0.004, 0.125, -1.5, 12.345, -99.995, 123456.785, 1e13 / 3})
                if (std::snprintf(text, sizeof text, "%*.*f", width, decimals, v) <= width)
                    texts.emplace_back(text);
    // Damaged field text: every byte value after a digit and in front of one.
    for (int c = 1; c < 256; ++c) {
        texts.push_back(std::string("12") + char(c) + "5");
        texts.push_back(std::string(1, char(c)) + "7.5");
    }
    for (const std::string& t : texts) {
        for (int16_t length : {int16_t(t.size()), int16_t(t.size() / 2), int16_t(3)}) {
            const double fast = *c3atod(t.data(), length);
            const double general = *c3atod_general(t.data(), length);
            EXPECT_EQ(std::bit_cast<uint64_t>(fast), std::bit_cast<uint64_t>(general))
                << '"' << t.substr(0, size_t(length)) << "\" length " << length << ": " << fast
                << " against " << general;
        }
    }
}

TEST_F(ConvertTest, AtoiReadsSignAndDigits) {
    const struct {
        const char* text;
        int16_t length;
        int16_t expected;
    } cases[] = {
        {"1990", 4, 1990},     {"  -12x", 6, -12}, {"+5", 2, 5},    {"1/", 2, 1},
        {"/1", 2, 0},          {"  ", 2, 0},       {"12.7", 4, 12}, {"99999", 5, 32767},
        {"-99999", 6, -32768}, {"123", 2, 12},     {"7", 0, 0},     {"7", -3, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c3atoi(c.text, c.length), c.expected) << '"' << c.text << '"';
    }
    std::string long_text(200, '0');
    long_text[126] = '5';  // the 127th byte is read
    long_text[127] = '6';  // the 128th is not
    EXPECT_EQ(c3atoi(long_text.c_str(), 200), 5);
}

// --- numbers as text ---

struct DtoaCase {
    double number;
    int16_t width;
    int16_t decimals;
    const char* expected;
};

TEST_F(ConvertTest, DtoaRightAlignsWithDecimals) {
    const DtoaCase cases[] = {
        {12.5, 8, 2, "   12.50"},
        {-12.5, 8, 2, "  -12.50"},
        {0.05, 6, 2, "  0.05"},
        {12345, 3, 0, "***"},
        {-0.5, 5, 2, "-0.50"},
        {-0.5, 4, 2, "-.50"},  // one integer position: the sign takes the 0's place
        {-0.5, 3, 2, "***"},
        {0.5, 3, 2, ".50"},
        {99.999, 6, 2, "100.00"},
        {99.999, 5, 2, "*****"},
        {0, 10, 0, "         0"},
        {0, 5, 2, " 0.00"},
        {42, 10, 0, "        42"},
        {-42, 3, 0, "-42"},
        {-42, 2, 0, "**"},
        {-42, -5, 0, "  -42"},  // the width's sign does not matter
        {123.456, 10, 3, "   123.456"},
        {1234567, 7, 0, "1234567"},
        {1e20, 25, 0, "    100000000000000000000"},
        {1e300, 20, 0, "********************"},
        {0.001, 8, 2, "    0.00"},
        {-7, 5, -1, "   -7"},                         // decimals below 1 mean none
        {0.25, 4, 20, ".250"},                        // decimals are at most width - 1 ...
        {1.0 / 3.0, 20, 18, "   0.333333333333333"},  // ... and at most 15
        {5, 1, 0, "5"},
        {-5, 1, 0, "*"},
        {7.5, 1, 3, "*"},  // one position: it is the point, the digit does not fit
        {0.3, 1, 3, "."},
    };
    for (const DtoaCase& c : cases) {
        EXPECT_STREQ(c3dtoa(c.number, c.width, c.decimals), c.expected)
            << c.number << " width " << c.width << " decimals " << c.decimals;
    }
}

TEST_F(ConvertTest, DtoaRoundsHalvesAwayFromZero) {
    const DtoaCase cases[] = {
        {0.5, 3, 0, "  1"},       {1.5, 3, 0, "  2"},      {2.5, 3, 0, "  3"},
        {-2.5, 3, 0, " -3"},      {-0.5, 3, 0, " -1"},     {0.125, 6, 2, "  0.13"},
        {-0.125, 6, 2, " -0.13"}, {0.375, 6, 2, "  0.38"}, {1.25, 5, 1, "  1.3"},
        {2.4999, 3, 0, "  2"},    {9.5, 3, 0, " 10"},      {9.95, 5, 1, "  9.9"},  // 9.95 is below
        {2.675, 5, 2, " 2.67"},  // the double is just below 2.675
        {999.5, 4, 0, "1000"},    {999.5, 3, 0, "***"},    {0.0625, 7, 3, "  0.063"},
    };
    for (const DtoaCase& c : cases) {
        EXPECT_STREQ(c3dtoa(c.number, c.width, c.decimals), c.expected)
            << c.number << " width " << c.width << " decimals " << c.decimals;
    }
}

TEST_F(ConvertTest, DtoaShowsNumbersThatAreNotFiniteAsAsterisks) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_STREQ(c3dtoa(inf, 6, 2), "******");
    EXPECT_STREQ(c3dtoa(-inf, 4, 0), "****");
    EXPECT_STREQ(c3dtoa(nan, 10, 0), "**********");
    EXPECT_STREQ(c3dtoa(-nan, 3, 1), "***");
}

TEST_F(ConvertTest, DtoaWidthIsCappedAt128) {
    const char* text = c3dtoa(5, 200, 0);
    ASSERT_EQ(std::strlen(text), 128u);
    EXPECT_EQ(text[127], '5');
    EXPECT_EQ(text[126], ' ');
    EXPECT_STREQ(c3dtoa(5, 0, 0), "");
    EXPECT_STREQ(c3dtoa(5, 0, 2), "");
}

TEST_F(ConvertTest, DtoaLargestMagnitudesStayInsideTheBuffer) {
    const double big = std::numeric_limits<double>::max();
    EXPECT_EQ(std::string(c3dtoa(big, 128, 15)), std::string(128, '*'));
    EXPECT_EQ(std::string(c3dtoa(-big, 128, 0)), std::string(128, '*'));
    const double tiny = std::numeric_limits<double>::denorm_min();
    EXPECT_STREQ(c3dtoa(tiny, 18, 15), " 0.000000000000000");
    EXPECT_STREQ(c3dtoa(-tiny, 5, 2), "-0.00");  // negative, though it rounds to 0
}

// --- the key form of numbers ---

std::string complement(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        c = static_cast<char>(0x5C - static_cast<unsigned char>(c));
    return out;
}

TEST_F(ConvertTest, NumKeyZeroFillsAndComplementsNegatives) {
    const struct {
        const char* text;
        std::string expected;
    } cases[] = {
        {"  -1.50", complement("0001.50")},
        {"   12.50", "00012.50"},
        {"-42", complement("042")},
        {"     0", "000000"},
        {"123", "123"},
        {"    ", "0000"},
        {"-.50", complement("0.50")},
        {"****", "****"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(c3num_key(text.data(), static_cast<int16_t>(text.size())), 0);
        EXPECT_EQ(text, c.expected) << '"' << c.text << '"';
    }
}

TEST_F(ConvertTest, NumKeysSortAsTheirNumbers) {
    const double numbers[] = {-1000, -99.99, -12.5, -12.25, -1,    -0.5, -0.01,
                              0,     0.01,   0.5,   1,      12.25, 12.5, 999.99};
    std::string previous;
    for (double n : numbers) {
        std::string key = c3dtoa(n, 8, 2);
        c3num_key(key.data(), static_cast<int16_t>(key.size()));
        if (!previous.empty()) {
            EXPECT_LT(std::memcmp(previous.data(), key.data(), key.size()), 0)
                << "key of " << n << " is not above the previous";
        }
        previous = key;
    }
}

// The key of a number computed is the text that c3dtoa gives of its magnitude, its leading
// blanks made "0", complemented below 0; where that text is asterisks the fast form steps
// aside.
std::string general_number_key(double value) {
    std::string key = c3dtoa(value < 0 ? -value : value, 17, 2);
    if (key[0] == '*') return key;
    for (size_t i = 0; i < key.size() && key[i] == ' '; ++i)
        key[i] = '0';
    if (value < 0) key = complement(key);
    return key;
}

TEST_F(ConvertTest, NumberKeyAgreesWithTheGeneralConversion) {
    std::vector<double> values = {
        0.0,
        -0.0,
        0.005,
        -0.005,
        0.004999999999999999,
        0.015,
        0.025,
        0.125,
        -0.125,
        0.375,
        1.005,
        2.675,
        1.115,
        -1.115,
        12.5,
        -12.5,
        0.05,
        99.995,
        -99.995,
        0.5,
        1.5,
        2.5,
        1e-300,
        -1e-300,
        4.9e-324,
        -4.9e-324,
        2.2250738585072014e-308,
        99999999999999.99,
        99999999999999.995,
        99999999999999.996,
        -99999999999999.99,
        1e14,
        -1e14,
        1e14 - 0.01,
        4503599627370495.5,
        4503599627370496.0,
        9007199254740993.0,
        1e300,
        -1e300,
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(),
        -2147483648.0,
        4294967296.0 * 2.0,
        123456.785,
        -500000.0,
        19998.0,
        -10000.0,
    };
    // Halves, near-halves and plain values over the whole range of digits.
    for (double scale = 1e-3; scale < 1e15; scale *= 10) {
        for (double base : {0.005, 0.015, 0.125, 0.995, 1.0, 3.333, 7.77777, 12.345}) {
            const double v = base * scale;
            for (double x : {v, std::nextafter(v, 0.0), std::nextafter(v, 1e300), -v})
                values.push_back(x);
        }
    }
    // Quantities times two, amounts in cents, as the bench keys compute them.
    for (long n = -6000; n <= 20000; n += 7) {
        values.push_back(double(n) * 2);
        values.push_back(double(n * 137) / 100.0);
        values.push_back(double(n) / 3.0);
    }
    for (double v : values) {
        const std::string general = general_number_key(v);
        char key[18] = {};
        if (c3number_key(v, key)) {
            EXPECT_EQ(std::string(key, 17), general) << "key of " << v;
        } else {
            EXPECT_EQ(general, std::string(17, '*')) << "no fast key for " << v;
        }
    }
}

// --- date texts and day numbers ---

// The day number of a date, from the standard calendar.
double julian(int year, unsigned month, unsigned day) {
    using namespace std::chrono;
    const sys_days d = std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day};
    return 2440588.0 + d.time_since_epoch().count();
}

TEST_F(ConvertTest, DbfDtConvertsValidDates) {
    const struct {
        const char* text;
        double expected;
    } cases[] = {
        {"19700101", 2440588},
        {"00010101", 1721426},
        {"20000229", julian(2000, 2, 29)},
        {"24000229", julian(2400, 2, 29)},
        {"20240229", julian(2024, 2, 29)},
        {"19901231", julian(1990, 12, 31)},
        {"99991231", julian(9999, 12, 31)},
        {"00000101", 1721061},  // year 0 is a valid year (and a leap year)
        {"00000229", 1721061 + 59},
        {" 1900101", julian(190, 1, 1)},  // digits are read after blanks
    };
    for (const auto& c : cases) {
        double day = -1;
        EXPECT_EQ(c3dbf_dt(c.text, &day), 0) << c.text;
        EXPECT_EQ(day, c.expected) << c.text;
    }
}

TEST_F(ConvertTest, DbfDtRefusesInvalidDatesWithoutStoring) {
    const char* const cases[] = {
        "19900229", "19000229", "21000229", "19901301", "19900001", "19900100",
        "19900132", "19900431", "-0010101", "1990    ", "1990",  // a shorter text ends in blanks
        "19901//1", "ABCDEFGH",
    };
    for (const char* text : cases) {
        double day = 123.0;
        EXPECT_EQ(c3dbf_dt(text, &day), -1) << text;
        EXPECT_EQ(day, 123.0) << "stored a day number for " << text;
    }
}

TEST_F(ConvertTest, DbfDtBlankDate) {
    for (const char* text : {"        ", "", "    "}) {
        double day = 0;
        EXPECT_EQ(c3dbf_dt(text, &day), -2) << '"' << text << '"';
        EXPECT_EQ(day, 1.0E100);
    }
    double day = 0;
    EXPECT_EQ(c3dbf_dt("    0101", &day), 0);  // year 0, not blank
    EXPECT_EQ(c3dbf_dt("       1", &day), -1);
}

TEST_F(ConvertTest, DtDbfWritesDateTexts) {
    const struct {
        double day;
        const char* expected;
    } cases[] = {
        {2440588, "19700101"},    {2451605, "20000301"}, {2451604, "20000229"},
        {1721426, "00010101"},    {1721061, "00000101"}, {5373484, "99991231"},
        {2440588.75, "19700101"},  // the fraction of a day is dropped
        {5373485, "****0101"},     // year 10000
        {1721060, "****1231"},     // year -1
    };
    for (const auto& c : cases) {
        char out[10];
        std::memset(out, '#', sizeof out);
        C3DT_DBF(out, c.day);
        EXPECT_EQ(std::string(out, 8), c.expected) << c.day;
        EXPECT_EQ(out[8], '#') << "wrote past the date for " << c.day;
    }
}

// Year 0 follows the day count of the years after it: its days are numbered back from
// 0001-01-01 as a common year's would be.
TEST_F(ConvertTest, YearZeroDates) {
    double day = 0;
    ASSERT_EQ(c3dbf_dt("00000101", &day), 0);
    EXPECT_EQ(day, 1721061);
    char out[9] = {};
    C3DT_DBF(out, day);
    EXPECT_EQ(std::string(out, 8), "00000101");
    C3DT_DBF(out, 1721425);
    EXPECT_EQ(std::string(out, 8), "00001230");
}

TEST_F(ConvertTest, DtDbfBlankAndUnshowableDayNumbers) {
    char out[10];
    std::memset(out, '#', sizeof out);
    C3DT_DBF(out, 1.0E100);
    EXPECT_EQ(std::string(out, 9), std::string("        ") + '\0');
    EXPECT_EQ(out[9], '#');

    const double unshowable[] = {std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN(), 1.0E20, -1.0E20};
    for (double day : unshowable) {
        std::memset(out, '#', sizeof out);
        C3DT_DBF(out, day);
        EXPECT_EQ(std::string(out, 9), "********#") << day;
    }
    // The extremes of a 32-bit day count still come out as a date text with a "****" year.
    for (double day : {2147483647.0, -2147483648.0}) {
        std::memset(out, '#', sizeof out);
        C3DT_DBF(out, day);
        EXPECT_EQ(std::string(out, 4), "****") << day;
        EXPECT_EQ(out[8], '#');
    }
}

TEST_F(ConvertTest, DatesAgreeWithTheCalendarInBothDirections) {
    using namespace std::chrono;
    const sys_days first = std::chrono::year{1} / 1 / 1;
    const sys_days last = std::chrono::year{9999} / 12 / 31;
    int failures = 0;
    for (sys_days d = first; d <= last && failures < 5; d += days{1}) {
        const year_month_day ymd{d};
        char expected[32];
        std::snprintf(expected, sizeof expected, "%04d%02u%02u", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
        const double number = 2440588.0 + d.time_since_epoch().count();
        char text[9] = {};
        C3DT_DBF(text, number);
        double back = 0;
        const int16_t rc = c3dbf_dt(expected, &back);
        if (std::memcmp(text, expected, 8) != 0 || rc != 0 || back != number) {
            ADD_FAILURE() << expected << ": text " << std::string(text, 8) << ", back " << back;
            ++failures;
        }
    }
}

// --- date pictures ---

TEST_F(ConvertTest, DbfPictShapesDates) {
    const struct {
        const char* date;
        const char* picture;
        const char* expected;
    } cases[] = {
        {"19901225", "MM/DD/YY", "12/25/90"},
        {"19901225", "DD.MM.CCYY", "25.12.1990"},
        {"19901225", "MMM DD, CCYY", "Dec 25, 1990"},
        {"        ", "MM/DD/YY", "  /  /  "},
        {"19900201", "MMMMMMMMM", "Febuary  "},
        {"19900901", "MMMMMMMMMMMM", "September   "},
        {"19900001", "MMM", "   "},    // month 0: the blank row
        {"19901301", "MMM", "Dec"},    // above 12 counts as 12
        {"1990-501", "MMM", "Jan"},    // below 0 counts as 1
        {"19901225", "YYYY", "90YY"},  // the run has only two characters
        {"19901225", "M/D/Y", "1/2/9"},
        {"19901225", "CCYYMMDD", "19901225"},
        {"19901225", "Date: ", "2ate: "},  // every "D" is a day digit
        {"19901225", "at: ", "at: "},
        {"MM  12  ", "CC/MM", "MM/12"},  // letters of the date text are not picture letters
        {"19901225", "", ""},
        {"1990", "MM/DD/YY", "  /  /90"},  // a shorter date text ends in blanks
    };
    for (const auto& c : cases) {
        const char* got = c3dbf_pict(c.date, c.picture);
        EXPECT_EQ(got, convert_state.buffer);
        EXPECT_STREQ(got, c.expected) << c.date << " through \"" << c.picture << '"';
    }
}

TEST_F(ConvertTest, DbfPictCutsLongPictures) {
    const std::string picture = std::string(150, '-') + "MM";
    const char* got = c3dbf_pict("19901225", picture.c_str());
    EXPECT_EQ(std::string(got), std::string(129, '-'));
}

TEST_F(ConvertTest, PictDbfReadsTextsThroughPictures) {
    const struct {
        const char* text;
        const char* picture;
        const char* expected;
    } cases[] = {
        {"12/25/90", "MM/DD/YY", "19901225"},
        {"  /  /  ", "MM/DD/YY", "        "},
        {"1/2/1990", "MM/DD/YY", "19901//1"},  // by position only
        {"25.12.1990", "DD.MM.CCYY", "19901225"},
        {"Dec 25, 1990", "MMM DD, CCYY", "19901225"},
        {"dEC 25, 1990", "MMM DD, CCYY", "19901225"},
        {"Febuary", "MMMMMMMMM", "19010201"},
        {"Ju ", "MMM", "19010601"},  // "Ju": the first month that begins so, June
        {"Xyz", "MMM", "19010001"},  // no such month
        {"12/90", "MM/YY", "19901201"},
        {"90", "YY", "19900101"},
        {"20240229", "CCYYMMDD", "20240229"},
        {"2 / 5/ 7", "MM/DD/YY", "19072005"},  // blanks become zeros
        {"12/2", "MM/DD/YY", "19001220"},      // a shorter text ends in blanks
        {"", "MM/DD/YY", "        "},
        {"anything", "", "        "},
        {"12345678", "CCCYYYMMMDDD", "12450000"},  // "MMM" reads "789"... as a name
    };
    for (const auto& c : cases) {
        const char* got = c3pict_dbf(c.text, c.picture);
        EXPECT_EQ(got, convert_state.buffer);
        EXPECT_STREQ(got, c.expected) << '"' << c.text << "\" through \"" << c.picture << '"';
    }
    double day = 0;
    EXPECT_EQ(c3dbf_dt(c3pict_dbf("1/2/1990", "MM/DD/YY"), &day), -1);
}

TEST_F(ConvertTest, MonthNamesKeepTheirStoredSpelling) {
    EXPECT_STREQ(c3month_names[0], "         ");
    EXPECT_STREQ(c3month_names[2], "Febuary  ");
    for (const auto& row : c3month_names)
        EXPECT_EQ(std::strlen(row), 9u);
}

}  // namespace
