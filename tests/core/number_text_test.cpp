// Numbers as fixed-width text: integers in exactly their width, and numbers with decimals
// written where the caller says.
#include <cstring>
#include <string>

#include "engine_test.h"

namespace {

using NumberTextTest = EngineTest;

struct LtoaCase {
    int32_t value;
    int16_t width;
    const char* expected;
};

TEST_F(NumberTextTest, LtoaWritesExactlyTheWidthWithoutNul) {
    const LtoaCase cases[] = {
        {5, -2, "05"},
        {5, 3, "  5"},
        {-5, 3, " -5"},
        {-123, 3, "***"},
        {1000, 3, "***"},
        {0, 3, "  0"},
        {0, -3, "000"},
        {123, 3, "123"},
        {123, -3, "123"},
        {-5, -3, "***"},  // no room for a sign with leading zeros
        {-12, 6, "   -12"},
        {100, 7, "    100"},
        {2026, -4, "2026"},
        {12345, -4, "****"},
        {-2147483647 - 1, 11, "-2147483648"},
        {-2147483647 - 1, 10, "**********"},
        {2147483647, 12, "  2147483647"},
        {7, 1, "7"},
        {-7, 1, "*"},
        {42, -6, "000042"},
    };
    for (const LtoaCase& c : cases) {
        char out[20];
        std::memset(out, '#', sizeof out);
        c3ltoa(c.value, out, c.width);
        const size_t w = std::strlen(c.expected);
        EXPECT_EQ(std::string(out, w), c.expected) << c.value << " width " << c.width;
        EXPECT_EQ(out[w], '#') << "wrote past the width for " << c.value;
    }
}

TEST_F(NumberTextTest, LtoaWidthZeroWritesNothing) {
    char out[2] = {'#', '#'};
    c3ltoa(5, out, 0);
    EXPECT_EQ(out[0], '#');
}

TEST_F(NumberTextTest, DecimalsGoWhereTheCallerSaysNotIntoTheConversionBuffer) {
    // The window fields write numbers so, and leave the expression engine's buffer alone.
    std::memcpy(convert_state.buffer, "kept", 5);
    char text[kNumberWidthMax + 1];
    EXPECT_EQ(c3dtoa_into(-12.5, text, 8, 2), text);
    EXPECT_STREQ(text, "  -12.50");
    EXPECT_STREQ(convert_state.buffer, "kept");
    EXPECT_STREQ(c3dtoa(-12.5, 8, 2), text);  // the conversion's own: the same text, in its buffer
}

}  // namespace
