// The screen seam: how the screen is shown on a terminal and elsewhere, and the clearing and
// scrolling of rectangles at the screen's edges.
#include <algorithm>
#include <string>

#include "screen_fixture.h"

namespace {

using SeamTest = ScreenTest;

void put(int r, int c, const char* text, uint8_t attribute) {
    uint8_t* cells = screen::memory();
    for (int k = 0; text[k] != '\0'; ++k) {
        cells[(r * 80 + c + k) * 2] = static_cast<uint8_t>(text[k]);
        cells[(r * 80 + c + k) * 2 + 1] = attribute;
    }
}

TEST_F(SeamTest, PlainFormShowsRowsUpToTheLastNonBlankOne) {
    EXPECT_EQ(screen::render(false), "");  // a blank screen shows nothing
    put(1, 2, "ab  ", 7);
    put(3, 0, "\xC9\xCD\xBB \x01\x7F\xE1", 7);
    put(3, 20, " ", 0x70);                   // a coloured blank is still blank in the plain form
    screen::memory()[(2 * 80 + 5) * 2] = 0;  // a zero byte shows as a blank
    put(5, 0, " ", 7);
    EXPECT_EQ(screen::render(false), "\n  ab\n\n╔═╗ ☺⌂ß\n");
}

TEST_F(SeamTest, TerminalFormShowsAttributesAsColours) {
    put(0, 0, "A", 0x07);  // light grey on black
    put(0, 1, "B", 0x1E);  // yellow on blue
    put(0, 2, "C", 0xCF);  // blinking bright white on red
    put(0, 3, "D", 0x1E);
    put(2, 79, " ", 0x40);  // a red background counts as shown
    EXPECT_EQ(screen::render(true),
              "\x1b[0;37;40mA\x1b[0;93;44mB\x1b[0;97;41;5mC\x1b[0;93;44mD\x1b[0m\r\n"
              "\x1b[0m\r\n" +
                  std::string("\x1b[0;37;40m") + std::string(79, ' ') +
                  "\x1b[0;30;41m \x1b[0m\r\n");
    // A visible cursor's row is drawn too, so that the cursor can stand on it.
    auto lines = [] {
        std::string shown = screen::render(true);
        return std::count(shown.begin(), shown.end(), '\n');
    };
    screen::set_cursor(24, 255);
    EXPECT_EQ(lines(), 3);
    screen::set_cursor(4, 0);
    EXPECT_EQ(lines(), 5);
}

TEST_F(SeamTest, ScrollIsCutAtTheScreenEdges) {
    for (int r = 0; r < 25; ++r)
        put(r, 0, std::string(80, char('a' + r % 26)).c_str(), 7);
    screen::scroll(1, 22, 75, 30, 90, 0x30);  // rows 22-24, columns 75-79
    EXPECT_EQ(screen::row_text(22).substr(74), "wxxxxx");
    EXPECT_EQ(screen::row_text(23).substr(74), "xyyyyy");
    EXPECT_EQ(screen::row_text(24).substr(74), "y     ");
    EXPECT_EQ(screen::attribute(24, 79), 0x30);
    screen::scroll(0, -5, -5, 1, 1, 7);
    EXPECT_EQ(screen::row_text(0).substr(0, 3), "  a");
    EXPECT_EQ(screen::row_text(2).substr(0, 3), "ccc");
    screen::scroll(0, 10, 10, 9, 20, 7);  // an empty rectangle
    EXPECT_EQ(screen::row_text(10), std::string(80, 'k'));
}

TEST_F(SeamTest, ResetBlanksTheScreenAndForgetsScriptedKeys) {
    put(0, 0, "x", 0x70);
    screen::push_keys({1, 2, 3});
    screen::set_cursor(3, 4);
    screen::reset();
    EXPECT_EQ(cells_not(' ', 7), 0);
    EXPECT_EQ(screen::pending_keys(), 0);
    EXPECT_EQ(screen::cursor_row(), 0);
    EXPECT_EQ(screen::last_shown().waits, 0);
}

}  // namespace
