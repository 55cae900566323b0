// Test support for the expression engine: the fixture that opens its small tables, and
// the reports that the reporter shows, read back from its output.
#pragma once

#include <string>
#include <vector>

#include "dbf_builder.h"
#include "engine/error/screen.h"
#include "engine_test.h"

// One report as the reporter showed it: the code and the detail lines.
struct Report {
    int code = 0;
    std::vector<std::string> details;
};
// The reports found in the reporter's output (standard error). The error screen is shown
// without trailing blanks, so detail lines come back without them.
std::vector<Report> parse_reports(const std::string& output);
// Detail lines as the reporter shows them: without trailing blanks.
std::vector<std::string> shown_lines(std::vector<std::string> lines);

// Starts the engine and opens the tables PEOPLE (selected) and CUST.
//
// PEOPLE: NAME C10, PRICE N8.2, HIRED D8, ACTIVE L1, NOTES M10, QTY N5, FIRED D8
//   1  Smith   12.50  19901225  T  -     3  (blank)
//   2  jones   -1.50  (blank)   f  -   -42  19900101   deleted
//   3  Bro\0wn 100.00  20000229  ?  -     0  12345678  (no valid date)
// CUST: NAME C8, CITY C12
//   1  ACME  Paris
// FLAGS: A L1, B L1, C L1, TENLETTERS C4
//   1  T F T ten
class ExprTest : public EngineTest {
  protected:
    void SetUp() override;

    // Compiles text; the program (freed at the end of the test) or null.
    char* compile(const std::string& text);
    // Compiles text while capturing the reports; the reports.
    std::vector<Report> compile_fails(const std::string& text);
    // Reads record r of the selected table.
    void go(int32_t record);

    int16_t people_ = -1, cust_ = -1, flags_ = -1;
    std::vector<char*> programs_;
    void TearDown() override;
};

// Captures what the reporter writes while f runs; each report is answered with Enter.
template <class F>
std::vector<Report> capture_reports(F f) {
    screen::push_keys({13, 13, 13, 13});
    ::testing::internal::CaptureStderr();
    f();
    return parse_reports(::testing::internal::GetCapturedStderr());
}

// The program after its header, one token per instruction: fields as NAME@code, numbers
// and strings as written, everything else as its row's name and number (".OR./47").
std::string postfix(const char* program);

// The text of a value (for C results).
inline std::string result_text(const char* p, int len) {
    return std::string(p, size_t(len));
}
