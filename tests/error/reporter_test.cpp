// The error reporter: the error table, the error screen's layout, the key, the program's end
// for the memory errors, and the fixed line before the window system exists.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/error/error_table.h"
#include "screen_fixture.h"

namespace {

using ReporterTest = ScreenTest;

// Reports with a scripted key and returns what standard error showed.
std::string report(int16_t code, const std::vector<const char*>& details, int16_t* key = nullptr,
                   const std::vector<int>& keys = {13}) {
    for (int k : keys)
        screen::push_keys({k});
    ::testing::internal::CaptureStderr();
    int16_t k = u4error_list(code, details);
    std::string shown = ::testing::internal::GetCapturedStderr();
    if (key != nullptr) *key = k;
    return shown;
}

TEST(ErrorTable, StoredOrderAndMessages) {
    ASSERT_EQ(u4error_table.size(), 48u);
    EXPECT_EQ(u4error_table[21].code, 595);  // stored between 380 and 400
    EXPECT_EQ(u4error_table[28].code, 515);  // stored between 530 and 540
    EXPECT_EQ(u4error_table[40].code, 840);
    EXPECT_STREQ(u4error_message(520), "Expecting \",\" or \")\" while Evaluating Expression");
    EXPECT_STREQ(u4error_message(200), "File is not a Database:");
    EXPECT_STREQ(u4error_message(1010), "Too Many Records in Sort");
    EXPECT_EQ(u4error_message(0), nullptr);
    EXPECT_EQ(u4error_message(980), nullptr);
    EXPECT_EQ(u4error_message(-1), nullptr);
}

TEST_F(ReporterTest, ScreenLayouts) {
    const std::string long75 = std::string(70, 'L') + "12345";
    struct Case {
        const char* what;
        int16_t code;
        std::vector<const char*> details;
        std::vector<std::pair<int, std::string>> rows;  // row, text from column 0
        int prompt_row;
    };
    const Case cases[] = {
        {"message and one detail",
         120,
         {"MISSING.DBF"},
         {{1, "          Error Number:    120"},
          {3, "          Opening File"},
          {4, "          MISSING.DBF"}},
         6},
        {"message, no detail", 240, {}, {{3, "          No Open Database"}}, 5},
        {"unknown code, a detail",
         980,
         {"first", "second"},
         {{1, "          Error Number:    980"}, {3, "          first"}, {4, "          second"}},
         6},
        {"unknown code, no detail", 0, {}, {{1, "          Error Number:      0"}}, 4},
        {"negative code", -1, {}, {{1, "          Error Number:     -1"}}, 4},
        {"75 characters wrap at the right edge",
         140,
         {long75.c_str()},
         {{3, "          Reading from File"},
          {4, "          " + std::string(70, 'L')},
          {5, "12345"}},
         7},
        {"70 characters end at the right edge: the next line skips a row",
         150,
         {long75.c_str() + 5, "next"},
         {{3, "          Seeking to File Position"},
          {4, "          " + long75.substr(5)},
          {6, "          next"}},
         8},
        {"a null pointer ends the details",
         160,
         {"T.DBF", nullptr, "never"},
         {{3, "          Writing to File"}, {4, "          T.DBF"}},
         6},
    };
    for (const Case& c : cases) {
        std::string shown = report(c.code, c.details);
        ExpectedScreen expected;
        for (const auto& [r, text] : c.rows)
            expected.put(r, 0, text);
        expected.put(c.prompt_row, 10, "Press a key ...");
        char number[8];
        std::snprintf(number, sizeof number, "%7d", c.code);
        expected.put(1, 10, std::string("Error Number:") + number);
        std::string lines;
        for (int r = 0; r <= c.prompt_row; ++r) {
            EXPECT_EQ(shown_row(r), expected.row(r)) << c.what << ", row " << r;
            lines += expected.row(r) + "\n";
        }
        for (int r = c.prompt_row + 1; r < 25; ++r)
            EXPECT_EQ(shown_row(r), "") << c.what << ", row " << r;
        // The cursor stands right after the prompt; standard error got rows 0 to the prompt.
        EXPECT_EQ(screen::last_shown().cursor_row, c.prompt_row) << c.what;
        EXPECT_EQ(screen::last_shown().cursor_column, 25) << c.what;
        EXPECT_EQ(shown, lines) << c.what;
        EXPECT_EQ(error_state.last_error, c.code) << c.what;
    }
}

// The record whose data a report is about: its line follows the report's own details and comes
// before the system's reason; the number is the one the record pointer holds at the report.
TEST_F(ReporterTest, TheRecordInHandFollowsTheDetailsBeforeTheSystemsReason) {
    struct Case {
        const char* what;
        int16_t code;
        std::vector<const char*> details;
        int system_error;  // left by the last system call, 0 for none
        bool record;
        std::vector<std::string> lines;  // rows 3 on, up to the prompt
    };
    const Case cases[] = {
        {"a key that overflows",
         540,
         {"AMOUNT^AMOUNT"},
         0,
         true,
         {"Overflow while Evaluating Expression", "AMOUNT^AMOUNT", "Record 1234"}},
        {"a failed read names the record before the reason",
         140,
         {"T.DBF"},
         EIO,
         true,
         {"Reading from File", "T.DBF", "Record 1234", "Input/output error"}},
        {"no record in hand",
         540,
         {"A^A"},
         0,
         false,
         {"Overflow while Evaluating Expression", "A^A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t record = 1233;
        u4error_record(c.record ? &record : nullptr);
        record = 1234;  // read when the report is made
        os::set_last_error(c.system_error);
        report(c.code, c.details);
        u4error_record(nullptr);
        for (size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(shown_row(int(3 + i)), "          " + c.lines[i]) << "row " << 3 + i;
        EXPECT_EQ(shown_row(int(3 + c.lines.size())), "");
        EXPECT_EQ(shown_row(int(4 + c.lines.size())), "          Press a key ...");
    }
}

TEST_F(ReporterTest, MoreLinesThanRowsWrapToTheTop) {
    std::vector<std::string> texts;
    for (int k = 0; k < 30; ++k)
        texts.push_back("detail line " + std::to_string(k));
    std::vector<const char*> details;
    for (const std::string& t : texts)
        details.push_back(t.c_str());
    report(100, details);

    ExpectedScreen expected;
    expected.put(1, 10, "Error Number:    100");
    expected.put(3, 10, "Creating File");
    for (int k = 0; k < 30; ++k)
        expected.put((4 + k) % 25, 10, texts[size_t(k)]);  // overwrites, nothing is cleared
    expected.put((4 + 29 + 2) % 25, 10, "Press a key ...");
    for (int r = 0; r < 25; ++r)
        EXPECT_EQ(shown_row(r), expected.row(r)) << "row " << r;
    EXPECT_EQ(shown_row(1), "          detail line 22   100");
    EXPECT_EQ(screen::last_shown().cursor_row, 10);
}

TEST_F(ReporterTest, ReturnsTheKeyAndLeavesTheScreenAsItFoundIt) {
    struct Case {
        std::vector<int> keys;
        int16_t expected;
    };
    const Case cases[] = {
        {{'q'}, 'q'},
        {{13}, 13},
        {{255}, 255},
        {{0, 0x3B}, 0x3B00},                        // F1: its scan code times 256
        {{0, 0x85}, static_cast<int16_t>(0x8500)},  // F11: the 16-bit pattern
    };
    for (const Case& c : cases) {
        fill_screen('z', 0x2A);
        int16_t key = 0;
        report(120, {"X.DBF"}, &key, c.keys);
        EXPECT_EQ(key, c.expected);
        EXPECT_EQ(screen::pending_keys(), 0);  // both bytes of an extended key were read
        // Without buffers the error window leaves a blank screen; the cursor is parked.
        EXPECT_EQ(cells_not(' ', 7), 0);
        EXPECT_EQ(screen::cursor_row(), 24);
        EXPECT_EQ(screen::cursor_column(), 255);
        EXPECT_EQ(w4record(error_state.error_window)->shown, 0);
    }
}

TEST_F(ReporterTest, GetKeyAlone) {
    screen::push_keys({'a', 0, 0x44, 0, 0});
    EXPECT_EQ(u4getkey(), 'a');
    EXPECT_EQ(u4getkey(), 0x4400);
    EXPECT_EQ(u4getkey(), 0);  // an extended key whose scan code is 0
    EXPECT_EQ(screen::last_shown().waits, 3);
}

TEST_F(ReporterTest, SelectionAndOtherWindowsComeBack) {
    int16_t e = error_state.error_window;
    int16_t w = w4define(2, 2, 4, 30);
    w4buffer_contents();
    w4activate(w);
    w4write_str(1, 1, "my window");
    w4goto(2, 7);
    report(330, {"CUST.NTX"});
    EXPECT_EQ(error_state.selected_window, w);
    EXPECT_EQ(w4row(), 2);
    EXPECT_EQ(w4col(), 7);
    EXPECT_EQ(row(3), "   my window");  // drawn again from its contents
    EXPECT_EQ(row(6), "");
    EXPECT_EQ(error_state.first_window, e);
    EXPECT_EQ(error_state.front_window, w);
    EXPECT_EQ(shown_row(3), "          Index File is out of Date");
}

TEST_F(ReporterTest, MemoryErrorsEndTheProgramAfterTheKey) {
    for (int16_t code : {900, 920, 950}) {
        EXPECT_EXIT(
            {
                screen::push_keys({'x'});
                u4error(code, "w4define");
            },
            ::testing::ExitedWithCode(1), "Press a key \\.\\.\\.")
            << code;
    }
    EXPECT_EXIT(
        {
            screen::push_keys({0, 0x44});
            u4error(950, "b4add");
        },
        ::testing::ExitedWithCode(1), "Overwritten Memory\n          b4add\n");
}

// A text as a regular expression that matches exactly it.
std::string exactly(const std::string& text) {
    std::string re = "^";
    for (char c : text) {
        if (std::string(".[]()*+?{}|^$\\").find(c) != std::string::npos) re += '\\';
        re += c;
    }
    return re + "$";
}

// The fatal entry shows exactly the screen that u4error shows for the same report, then ends
// with status 1 after the key, whatever the key.
TEST_F(ReporterTest, FatalReportsShowAsAnyReportAndEndAfterTheKey) {
    const std::string shown = report(320, {"D.NTX", "second line"});
    EXPECT_EXIT(
        {
            screen::push_keys({'q'});
            u4fatal(320, "D.NTX", "second line");
        },
        ::testing::ExitedWithCode(1), exactly(shown));
    struct Case {
        int16_t code;
        const char* message;
        std::vector<int> keys;
    };
    const Case cases[] = {
        {900, "Out of Memory", {13}},
        {920, "Memory Allocation Error", {'x'}},
        {950, "Overwritten Memory", {0, 0x44}},  // F10
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                for (int k : c.keys)
                    screen::push_keys({k});
                u4fatal(c.code, "b4add");
            },
            ::testing::ExitedWithCode(1),
            exactly("\n          Error Number:    " + std::to_string(c.code) + "\n\n          " +
                    c.message + "\n          b4add\n\n          Press a key ...\n"))
            << c.code;
    }
}

TEST_F(ReporterTest, WindowExitEndsWithItsStatus) {
    EXPECT_EXIT(w4exit(3), ::testing::ExitedWithCode(3), "");
}

TEST(ReporterBeforeStartUp, WritesTheFixedLineAndEnds) {
    engine_reset();
    EXPECT_EXIT(u4error(120, "ANY.DBF"), ::testing::ExitedWithCode(1),
                "^\nError Number: 980, No Error Window$");
    EXPECT_EXIT(u4fatal(950, "b4add"), ::testing::ExitedWithCode(1),
                "^\nError Number: 980, No Error Window$");
}

}  // namespace
