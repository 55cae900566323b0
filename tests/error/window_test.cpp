// Text windows: definition, output with wrapping, clearing, the cursor, showing and hiding
// with and without buffers, frames, titles, device windows and the other operations.
#include <cstring>

#include "engine/file/platform.h"
#include "screen_fixture.h"

namespace {

using WindowTest = ScreenTest;

Window& win(int16_t w) {
    return *w4record(w);
}

TEST_F(WindowTest, StartUpDefinesTheErrorWindowOverTheWholeScreen) {
    int16_t e = error_state.error_window;
    ASSERT_EQ(e, 0);
    const Window& w = win(e);
    EXPECT_EQ(w.top, 0);
    EXPECT_EQ(w.left, 0);
    EXPECT_EQ(w.height, 25);
    EXPECT_EQ(w.width, 80);
    EXPECT_EQ(w.area_bytes, 4000);
    EXPECT_EQ(w.text_attribute, 7);
    EXPECT_EQ(w.output_handle, -1);
    EXPECT_EQ(w.shown, 0);
    EXPECT_EQ(w.frame, nullptr);
    EXPECT_EQ(w.title, nullptr);
    EXPECT_EQ(w.contents, nullptr);
    EXPECT_EQ(w.save_under, nullptr);
    EXPECT_EQ(error_state.selected_window, e);
    EXPECT_EQ(error_state.first_window, e);
    EXPECT_EQ(error_state.front_window, e);
    EXPECT_EQ(error_state.last_error, 0);

    const ScreenGeometry& g = error_state.screen;
    EXPECT_EQ(g.columns, 80);
    EXPECT_EQ(g.row_bytes, 160);
    EXPECT_EQ(g.rows, 25);
    EXPECT_EQ(g.bytes, 4000);
    EXPECT_EQ(g.segment, 0xB800);
    EXPECT_EQ(g.retrace_wait, 1);

    // A second start-up defines nothing more.
    EXPECT_EQ(w4init(5), 0);
    EXPECT_EQ(h4free_head(error_state.windows), 1);
    EXPECT_EQ(h4capacity(error_state.windows), 5);
}

TEST_F(WindowTest, DefineLinksNewWindowsAtTheBottomAndSelectsThem) {
    int16_t a = w4define(2, 3, 4, 10);
    int16_t b = w4define(5, 6, 3, 2);  // last row and column before the first: to the edges
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(error_state.selected_window, b);
    EXPECT_EQ(error_state.first_window, b);
    EXPECT_EQ(error_state.front_window, 0);
    EXPECT_EQ(h4next(error_state.windows, b), a);
    EXPECT_EQ(h4next(error_state.windows, a), 0);
    EXPECT_EQ(win(a).height, 3);
    EXPECT_EQ(win(a).width, 8);
    EXPECT_EQ(win(a).area_bytes, 48);
    EXPECT_EQ(win(b).height, 20);
    EXPECT_EQ(win(b).width, 74);

    EXPECT_EQ(w4select(-1), b);  // asks without changing
    EXPECT_EQ(w4select(a), b);
    EXPECT_EQ(w4select(-1), a);

    // The pool grows by its step past its first five windows.
    for (int k = 0; k < 4; ++k)
        EXPECT_GE(w4define(0, 0, 1, 1), 0);
    EXPECT_EQ(h4capacity(error_state.windows), 10);
    EXPECT_EQ(win(a).width, 8);
}

TEST_F(WindowTest, MonochromeAdapterHasItsOwnSegmentAndCursorScale) {
    w4cursor_shape(6, 7);
    EXPECT_EQ(screen::cursor_first_line(), 6);
    EXPECT_EQ(screen::cursor_last_line(), 7);

    screen::set_video_mode(7);
    w4define(0, 0, 5, 5);
    EXPECT_EQ(error_state.screen.segment, 0xB000);
    EXPECT_EQ(error_state.screen.retrace_wait, 0);
    EXPECT_EQ(error_state.screen.columns, 80);
    w4cursor_shape(6, 7);
    EXPECT_EQ(screen::cursor_first_line(), 10);
    EXPECT_EQ(screen::cursor_last_line(), 12);
}

TEST_F(WindowTest, WriteWrapsAtTheRightEdgeAndTheLastRow) {
    // 75 characters from column 10 of the full screen: 70 on the row, 5 on the next.
    std::string text(75, 'a');
    for (size_t k = 70; k < 75; ++k)
        text[k] = 'z';
    w4write(3, 10, text.c_str(), 75);
    EXPECT_EQ(row(3), std::string(10, ' ') + std::string(70, 'a'));
    EXPECT_EQ(row(4), "zzzzz");
    EXPECT_EQ(w4row(), 4);
    EXPECT_EQ(w4col(), 5);

    // A window of 3 rows by 10 columns at screen row 5, column 10.
    w4define(5, 10, 7, 19);
    w4attribute(0x1E);
    const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    w4write(2, 5, digits, 35);  // 5 on the last row, then the first, second, last again
    EXPECT_EQ(row(5), std::string(10, ' ') + "FGHIJKLMNO");
    EXPECT_EQ(row(6), std::string(10, ' ') + "PQRSTUVWXY");
    EXPECT_EQ(row(7), std::string(10, ' ') + "Z012345678");  // over the first 5
    EXPECT_EQ(w4row(), 0);  // the column reached the width on the last row
    EXPECT_EQ(w4col(), 0);
    for (int r = 5; r <= 7; ++r) {
        EXPECT_EQ(screen::attribute(r, 9), 7);
        EXPECT_EQ(screen::attribute(r, 10), 0x1E);
        EXPECT_EQ(screen::attribute(r, 19), 0x1E);
        EXPECT_EQ(screen::attribute(r, 20), 7);
    }
    EXPECT_EQ(row(8), "");

    // A column beyond the width moves down rows; negative positions become 0.
    w4clear(0);
    w4write(0, 23, "x", 1);
    EXPECT_EQ(screen::character(7, 13), 'x');
    w4write(-4, -2, "y", 1);
    EXPECT_EQ(screen::character(5, 10), 'y');
    EXPECT_EQ(w4col(), 1);
}

TEST_F(WindowTest, WriteOfNothingOnlyMovesTheOutputPosition) {
    w4define(5, 10, 7, 19);
    fill_screen('.', 7);
    w4write(1, 14, "ignored", 0);
    EXPECT_EQ(cells_not('.', 7), 0);
    EXPECT_EQ(w4row(), 2);
    EXPECT_EQ(w4col(), 4);
    w4goto(4, 25);  // 2 rows down from the column, then wrapped: row 6 mod 3
    EXPECT_EQ(w4row(), 0);
    EXPECT_EQ(w4col(), 5);
    w4position(7, 99);  // no wrapping here
    EXPECT_EQ(w4row(), 7);
    EXPECT_EQ(w4col(), 99);
}

TEST_F(WindowTest, TransfersStopAtTheEndOfTheScreen) {
    w4define(20, 70, 40, 100);                  // reaches beyond the screen on both sides
    w4write(4, 0, "0123456789ABCDEFGHIJ", 20);  // screen row 24, columns 70 to 89
    EXPECT_EQ(row(24), std::string(70, ' ') + "0123456789");
    w4write(5, 0, "beyond", 6);  // screen row 25: nothing
    EXPECT_EQ(w4row(), 5);
    EXPECT_EQ(w4col(), 6);
    w4buffer_save_under();
    w4buffer_contents();
    w4activate(-1);  // saves and clears what lies on the screen, nothing beyond
    EXPECT_EQ(row(24), "");
    w4deactivate(-1);
    EXPECT_EQ(row(24), std::string(70, ' ') + "0123456789");
}

TEST_F(WindowTest, ClearBlanksFromARowDownAndResetsTheOutputPosition) {
    fill_screen('#', 0x4F);
    w4define(2, 5, 6, 14);
    w4attribute(0x20);
    w4goto(3, 3);
    w4clear(2);
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) {
            bool inside = r >= 4 && r <= 6 && c >= 5 && c <= 14;
            EXPECT_EQ(screen::character(r, c), inside ? ' ' : '#') << r << "," << c;
            EXPECT_EQ(screen::attribute(r, c), inside ? 0x20 : 0x4F) << r << "," << c;
        }
    EXPECT_EQ(w4row(), 2);
    EXPECT_EQ(w4col(), 0);

    // A negative row clears the whole screen in attribute 7 and keeps the position.
    w4goto(1, 1);
    w4clear(-1);
    EXPECT_EQ(cells_not(' ', 7), 0);
    EXPECT_EQ(w4row(), 1);
    EXPECT_EQ(w4col(), 1);
}

TEST_F(WindowTest, NumbersAreRightAlignedInTheirField) {
    struct Case {
        int32_t value;
        int16_t width;
        const char* shown;
    };
    const Case cases[] = {
        {100, 7, "    100"},           {-1, 7, "     -1"}, {0, 1, "0"},
        {-32768, 6, "-32768"},         {12345, 3, "***"},  {-5, 1, "*"},
        {7, 18, "                 7"},
    };
    for (const Case& c : cases) {
        w4clear(0);
        w4write_int(1, 23, static_cast<int16_t>(c.value), c.width);
        EXPECT_EQ(screen::row_text(1).substr(23, std::strlen(c.shown)), c.shown) << c.value;
        EXPECT_EQ(w4col(), 23 + c.width) << c.value;
    }
    w4clear(0);
    w4write_long(0, 0, -1234567890L, 12);
    EXPECT_EQ(row(0), " -1234567890");
    w4write_double(1, 0, 3.14159, 6, 2);
    EXPECT_EQ(row(1), "  3.14");
}

TEST_F(WindowTest, CursorFollowsTheWindowAndParksOffScreen) {
    w4cursor(-1, -1);
    EXPECT_EQ(screen::cursor_row(), 24);
    EXPECT_EQ(screen::cursor_column(), 255);
    w4cursor(6, 25);
    EXPECT_EQ(screen::cursor_row(), 6);
    EXPECT_EQ(screen::cursor_column(), 25);

    w4define(5, 10, 7, 19);
    w4cursor(2, 3);
    EXPECT_EQ(screen::cursor_row(), 7);
    EXPECT_EQ(screen::cursor_column(), 13);
    w4cursor(-1, -1);
    EXPECT_EQ(screen::cursor_row(), 29);
    EXPECT_EQ(screen::cursor_column(), 9);
    w4cursor(0, 250);  // 8-bit screen column
    EXPECT_EQ(screen::cursor_column(), 4);
}

TEST_F(WindowTest, ErrorWindowWithoutBuffersLeavesABlankScreen) {
    fill_screen('x', 0x1F);
    int16_t e = error_state.error_window;
    w4activate(e);
    EXPECT_EQ(cells_not(' ', 7), 0);
    EXPECT_EQ(win(e).shown, 1);
    w4write_str(3, 3, "text");
    w4activate(e);  // already in front: nothing is drawn again
    EXPECT_EQ(row(3), "   text");
    w4deactivate(e);
    EXPECT_EQ(cells_not(' ', 7), 0);
    EXPECT_EQ(win(e).shown, 0);
    w4deactivate(e);  // not shown: nothing happens
    EXPECT_EQ(error_state.selected_window, e);
}

TEST_F(WindowTest, FramedWindowWithTitleDrawsAndRestoresWhatLayBeneath) {
    fill_screen('x', 0x1F);
    int16_t w = w4define(5, 10, 9, 29);  // framed rectangle: rows 5-9, columns 10-29
    w4border(w4default_frame, 0x0E);
    EXPECT_EQ(win(w).top, 6);
    EXPECT_EQ(win(w).left, 11);
    EXPECT_EQ(win(w).height, 3);
    EXPECT_EQ(win(w).width, 18);
    w4title(0, -1, "Note", 0x70);
    w4attribute(0x17);
    EXPECT_EQ(w4buffer_save_under(), 0);
    ASSERT_NE(win(w).save_under, nullptr);
    w4activate(w);

    EXPECT_EQ(screen::row_text(5).substr(10, 20),
              "\xC9" + std::string(7, '\xCD') + "Note" + std::string(7, '\xCD') + "\xBB");
    EXPECT_EQ(screen::row_text(7).substr(9, 22), "x\xBA" + std::string(18, ' ') + "\xBAx");
    EXPECT_EQ(screen::row_text(9).substr(10, 20), "\xC8" + std::string(18, '\xCD') + "\xBC");
    EXPECT_EQ(screen::attribute(5, 10), 0x0E);
    EXPECT_EQ(screen::attribute(5, 18), 0x70);  // the title, centred at column 8
    EXPECT_EQ(screen::attribute(5, 22), 0x0E);
    EXPECT_EQ(screen::attribute(6, 11), 0x17);
    EXPECT_EQ(screen::attribute(4, 10), 0x1F);
    EXPECT_EQ(win(w).top, 6);  // shrunk back to the text area
    EXPECT_EQ(win(w).area_bytes, 3 * 18 * 2);

    w4write_str(0, 0, "inside");
    EXPECT_EQ(screen::row_text(6).substr(11, 6), "inside");
    w4deactivate(w);
    EXPECT_EQ(cells_not('x', 0x1F), 0);

    // Taking the frame away gives the ring back to the text area.
    w4border(nullptr, 0);
    EXPECT_EQ(win(w).top, 5);
    EXPECT_EQ(win(w).width, 20);
}

TEST_F(WindowTest, TitleAtAGivenPlace) {
    int16_t w = w4define(0, 0, 4, 19);
    w4border(w4default_frame, 7);
    w4title(4, 2, "low", 7);
    w4activate(w);
    EXPECT_EQ(screen::row_text(4).substr(0, 6), "\xC8\xCDlow\xCD");
}

TEST_F(WindowTest, ContentsBufferBringsAWindowBackWhenTheOneInFrontLeaves) {
    fill_screen('.', 7);
    int16_t a = w4define(2, 2, 6, 21);
    w4buffer_contents();
    w4activate(a);
    w4write_str(1, 1, "window A");
    int16_t b = w4define(4, 10, 8, 29);  // overlaps A's lower right part
    w4attribute(0x30);
    w4activate(b);
    EXPECT_EQ(error_state.front_window, b);
    EXPECT_EQ(error_state.selected_window, b);
    EXPECT_EQ(screen::attribute(4, 10), 0x30);
    std::string row3(80, '.');
    row3.replace(2, 20, std::string(20, ' '));
    row3.replace(3, 8, "window A");
    EXPECT_EQ(row(3), row3);

    // A was saved into its contents buffer when B came in front.
    const char* saved = win(a).contents;
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(std::memcmp(saved + 20 * 2 + 2, "w\x07i\x07n", 5), 0);

    w4write_str(0, 0, "B");
    w4deactivate(b);  // no save-under: B's area is blanked, then A is drawn again
    EXPECT_EQ(row(3), row3);
    EXPECT_EQ(screen::character(4, 10), ' ');   // inside A
    EXPECT_EQ(screen::character(4, 25), ' ');   // B's area outside A: blank
    EXPECT_EQ(screen::attribute(4, 25), 0x30);  // in B's attribute
    EXPECT_EQ(screen::character(9, 10), '.');
    EXPECT_EQ(error_state.first_window, b);
    EXPECT_EQ(error_state.front_window, a);
    EXPECT_EQ(error_state.selected_window, a);
}

TEST_F(WindowTest, ActivatingAWindowBehindRedrawsItFromItsContents) {
    int16_t a = w4define(0, 0, 2, 9);
    w4buffer_contents();
    w4activate(a);
    w4write_str(0, 0, "AAAAAAAAAA");
    int16_t b = w4define(1, 5, 3, 14);
    w4activate(b);
    w4write_str(0, 0, "BBBBBBBBBB");
    EXPECT_EQ(row(1), "     BBBBBBBBBB");
    w4activate(a);  // shown behind B, with contents: its image comes back in front
    EXPECT_EQ(row(0), "AAAAAAAAAA");
    EXPECT_EQ(row(1), "          BBBBB");
    EXPECT_EQ(error_state.front_window, a);
    EXPECT_EQ(h4next(error_state.windows, b), a);
}

TEST_F(WindowTest, ListOrderFollowsActivationAndDeactivation) {
    int16_t e = error_state.error_window;
    int16_t a = w4define(0, 0, 1, 1);
    int16_t b = w4define(2, 2, 3, 3);
    // list: b, a, e
    w4activate(b);  // b to the front: a, e, b
    EXPECT_EQ(error_state.first_window, a);
    EXPECT_EQ(error_state.front_window, b);
    w4activate(a);  // e, b, a
    EXPECT_EQ(error_state.first_window, e);
    EXPECT_EQ(h4next(error_state.windows, e), b);
    w4deactivate(a);  // front leaves: a, e, b; b is shown, so b is selected
    EXPECT_EQ(error_state.first_window, a);
    EXPECT_EQ(error_state.front_window, b);
    EXPECT_EQ(error_state.selected_window, b);
    w4deactivate(b);  // b goes to the start: b, a, e
    EXPECT_EQ(error_state.first_window, b);
    EXPECT_EQ(error_state.front_window, e);
    EXPECT_EQ(error_state.selected_window, b);  // e is not shown: the remembered selection
    EXPECT_EQ(h4prev(error_state.windows, b), -1);
    EXPECT_EQ(h4next(error_state.windows, e), -1);
}

TEST_F(WindowTest, CloseFreesTheWindowAndMendsTheList) {
    int16_t e = error_state.error_window;
    int16_t a = w4define(0, 0, 1, 1);
    w4buffer_contents();
    w4buffer_save_under();
    int16_t b = w4define(2, 2, 3, 3);
    w4close(b);  // the first window: its next becomes first
    EXPECT_EQ(error_state.first_window, a);
    EXPECT_EQ(error_state.selected_window, e);  // the front window
    w4close(b);                                 // already closed: nothing happens
    EXPECT_EQ(error_state.first_window, a);
    w4select(a);
    w4activate(a);
    w4close(-1);  // the front window: its prev becomes front
    EXPECT_EQ(error_state.front_window, e);
    EXPECT_EQ(error_state.first_window, e);
    EXPECT_EQ(error_state.selected_window, e);
    EXPECT_EQ(w4define(0, 0, 0, 0), a);  // freed elements are handed out again
}

TEST_F(WindowTest, WindowWithNegativePlaceIsFittedToTheScreenWhenShown) {
    int16_t w = w4define(-3, -2, 4, 9);
    w4buffer_save_under();
    w4activate(w);
    EXPECT_EQ(win(w).top, 0);
    EXPECT_EQ(win(w).left, 0);
    EXPECT_EQ(win(w).height, 8);
    EXPECT_EQ(win(w).width, 12);
    w4deactivate(w);
}

TEST_F(WindowTest, SizeChangesAllocateTheBuffersAgain) {
    w4define(0, 0, 3, 3);
    EXPECT_EQ(w4width(0), 4);
    EXPECT_EQ(w4height(-1), 4);
    w4buffer_save_under();
    EXPECT_EQ(w4width(30), 30);
    EXPECT_EQ(w4height(10), 10);
    fill_screen('s', 7);
    w4activate(-1);  // the buffer holds 10 x 30 cells now (sanitizers watch its end)
    EXPECT_EQ(row(9), std::string(30, ' ') + std::string(50, 's'));
    w4deactivate(-1);
    EXPECT_EQ(cells_not('s', 7), 0);
}

TEST_F(WindowTest, ScrollMovesTheTextAreaAndFillsWithTheAttribute) {
    w4define(1, 1, 3, 5);
    w4attribute(0x40);
    w4write_str(0, 0, "aaaaabbbbbccccc");
    w4scroll(1);
    EXPECT_EQ(row(1), " bbbbb");
    EXPECT_EQ(row(2), " ccccc");
    EXPECT_EQ(row(3), "");
    EXPECT_EQ(screen::attribute(3, 1), 0x40);
    w4scroll(-2);
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(row(3), " bbbbb");
    w4scroll(0);
    EXPECT_EQ(row(3), " bbbbb");
    w4scroll(-3);  // the height or more blanks the area
    EXPECT_EQ(row(3), "");
    EXPECT_EQ(w4row(), 0);  // the output position does not change
    EXPECT_EQ(w4col(), 0);
}

TEST_F(WindowTest, RepeatFrameCentreAndOneOffAttribute) {
    w4define(0, 0, 9, 49);     // 10 rows of 50
    w4repeat(0, 0, '-', 260);  // in pieces of 120: five rows and ten more
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(row(r), std::string(50, '-'));
    EXPECT_EQ(row(5), std::string(10, '-'));
    EXPECT_EQ(w4row(), 5);
    EXPECT_EQ(w4col(), 10);

    w4frame("=_<>1234", 6, 2, 8, 6);
    EXPECT_EQ(row(6), "  1===2");
    EXPECT_EQ(row(7), "  <   >");
    EXPECT_EQ(row(8), "  3___4");

    w4write_centre(9, "mid");
    EXPECT_EQ(row(9), std::string(23, ' ') + "mid");
    w4write_here("+");
    EXPECT_EQ(row(9), std::string(23, ' ') + "mid+");

    EXPECT_EQ(w4attribute(-1), 7);
    w4write_att(9, 0, "hi", 2, 0x5A);
    EXPECT_EQ(screen::attribute(9, 0), 0x5A);
    EXPECT_EQ(w4attribute(-1), 7);
    EXPECT_EQ(w4attribute(0x21), 0x21);
}

TEST_F(WindowTest, DeviceWindowWritesToItsHandle) {
    int fd = os::create_new("DEVICE.TXT");
    ASSERT_GE(fd, 0);
    w4define(0, 0, 24, 79);
    EXPECT_EQ(w4handle(fd), -1);
    EXPECT_EQ(w4handle(-2), fd);  // below -1: unchanged
    fill_screen('.', 7);
    w4write_str(2, 3, "AB");
    w4write_str(2, 7, "C");
    w4write_str(0, 1, "D");  // before the position: a new page
    w4activate(-1);          // device windows are never drawn
    EXPECT_EQ(cells_not('.', 7), 0);
    os::close(fd);
    std::vector<unsigned char> bytes = read_file(path("DEVICE.TXT"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "\r\n\r\n   AB  C\f D");
}

TEST_F(WindowTest, PopUpShowsAFramedBoxUntilAKey) {
    fill_screen('.', 7);
    screen::push_keys({'y'});
    ::testing::internal::CaptureStderr();
    int16_t key = w4popup("Question", "Pack the table?", "y or n");
    std::string shown = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(key, 'y');
    // 2 lines, longest 15: 6 rows by 21 columns at row (25-6)/2 = 9, column (80-20)/2 = 30;
    // the title centred at column (21-8)/2 = 6 of the frame.
    EXPECT_EQ(shown_row(9).substr(30), "\xC9" + std::string(5, '\xCD') + "Question" +
                                           std::string(6, '\xCD') + "\xBB" + std::string(29, '.'));
    EXPECT_EQ(shown_row(10).substr(29, 23), ".\xBA" + std::string(19, ' ') + "\xBA.");
    EXPECT_EQ(shown_row(11).substr(30, 21), "\xBA  Pack the table?  \xBA");
    EXPECT_EQ(shown_row(12).substr(30, 21), "\xBA  y or n           \xBA");
    EXPECT_EQ(shown_row(13).substr(30, 21), "\xBA" + std::string(19, ' ') + "\xBA");
    EXPECT_EQ(shown_row(14).substr(30, 21), "\xC8" + std::string(19, '\xCD') + "\xBC");
    EXPECT_EQ(screen::last_shown().cursor_row, 24 + 10);  // parked below the text area
    EXPECT_EQ(screen::last_shown().cursor_column, 30);
    const uint8_t* at = screen::last_shown().cells;
    EXPECT_EQ(at[(9 * 80 + 36) * 2 + 1], 15);  // the title
    EXPECT_EQ(at[(9 * 80 + 30) * 2 + 1], 7);   // the frame
    // The screen as shown went to standard error, in code page 437 as UTF-8.
    EXPECT_NE(shown.find("╔═════Question══════╗"), std::string::npos) << shown;
    EXPECT_NE(shown.find("║  Pack the table?  ║"), std::string::npos);

    // Afterwards the box is gone, closed, and the previous selection is back.
    EXPECT_EQ(cells_not('.', 7), 0);
    EXPECT_EQ(error_state.selected_window, error_state.error_window);
    EXPECT_EQ(error_state.first_window, error_state.error_window);
    EXPECT_EQ(h4next(error_state.windows, error_state.error_window), -1);
}

TEST_F(WindowTest, PopUpWithATitleAloneOrNone) {
    screen::push_keys({0, 0x3B});
    ::testing::internal::CaptureStderr();
    int16_t key = w4popup("Done");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(key, 0x3B00);
    // One line of 4: 5 rows by 10 columns at row 10, column 35, under an empty title.
    EXPECT_EQ(shown_row(10).substr(35), "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB");
    EXPECT_EQ(shown_row(12).substr(35), "\xBA  Done  \xBA");
    EXPECT_EQ(w4popup(nullptr, "x"), -1);
    EXPECT_EQ(screen::last_shown().waits, 1);
}

TEST_F(WindowTest, PopUpLargerThanTheScreenStaysInsideTheScreen) {
    const std::string wide(200, 'w');
    std::vector<std::string> texts(30, "line");
    screen::push_keys({13, 13});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(w4popup("Wide", wide.c_str()), 13);
    EXPECT_EQ(w4popup("Tall", texts[0].c_str(), texts[1].c_str(), texts[2].c_str(),
                      texts[3].c_str(), texts[4].c_str(), texts[5].c_str(), texts[6].c_str(),
                      texts[7].c_str(), texts[8].c_str(), texts[9].c_str(), texts[10].c_str(),
                      texts[11].c_str(), texts[12].c_str(), texts[13].c_str(), texts[14].c_str(),
                      texts[15].c_str(), texts[16].c_str(), texts[17].c_str(), texts[18].c_str(),
                      texts[19].c_str(), texts[20].c_str(), texts[21].c_str(), texts[22].c_str(),
                      texts[23].c_str(), texts[24].c_str(), texts[25].c_str()),
              13);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(cells_not(' ', 7), 0);  // both boxes gave back what lay beneath
}

TEST_F(WindowTest, VeryLongTextWrapsAroundTheWindow) {
    const std::string text(40000, 'v');
    w4define(0, 0, 1, 9);  // 20 cells
    w4write_str(0, 0, text.c_str());
    EXPECT_EQ(row(0), std::string(10, 'v'));
    EXPECT_EQ(w4row(), 0);  // 40000 is a multiple of the window's 20 cells
    EXPECT_EQ(w4col(), 0);
}

}  // namespace
