/*
 * Builds and opens the small tables the tests run on, compiles expressions against them, and turns
 * two hard-to-compare results into plain data: the reporter's screen output and the bytes of a
 * compiled program. Programs from compile and compile_fails collect in programs_, which TearDown
 * frees, so tests must not free them. Field names resolve against the selected table, so the order
 * of opening in SetUp matters.
 */
#include "expr_fixture.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "engine/expr/value_io.h"

std::vector<Report> parse_reports(const std::string& output) {
    std::vector<std::string> lines;
    // The test is <= so that text after the last newline counts as a line even when empty; "a\n"
    // gives "a" and "".
    size_t start = 0;
    while (start <= output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    auto trimmed = [](const std::string& s) {
        size_t b = s.find_first_not_of(' ');
        return b == std::string::npos ? std::string() : s.substr(b);
    };
    std::vector<Report> reports;
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t at = lines[i].find("Error Number:");
        if (at == std::string::npos) continue;
        Report r;
        // The 13 skips the label "Error Number:" itself; atoi then passes over any blanks before
        // the digits.
        r.code = std::atoi(lines[i].c_str() + at + 13);
        size_t next = i + 1;
        while (next < lines.size() && lines[next].find("Error Number:") == std::string::npos)
            ++next;
        // A prompt equal to next means that none was found, which selects the plain layout below.
        size_t prompt = next;
        for (size_t k = i + 1; k < next; ++k)
            if (trimmed(lines[k]) == "Press a key ...") prompt = k;
        if (prompt < next) {
            // The error window: a blank row, the message, the details, a blank row, the prompt.
            for (size_t k = i + 3; k + 2 <= prompt; ++k) {
                const std::string& s = lines[k];
                r.details.push_back(s.size() >= 10 ? s.substr(10) : std::string());
            }
        } else {
            for (size_t k = i + 1; k < next; ++k)
                if (!(k + 1 == lines.size() && lines[k].empty())) r.details.push_back(lines[k]);
            r.details = shown_lines(r.details);
        }
        reports.push_back(r);
        // The loop's own increment then lands on the next header.
        i = next - 1;
    }
    return reports;
}

std::vector<std::string> shown_lines(std::vector<std::string> lines) {
    // For an all-blank line the search gives npos, and npos + 1 wraps to 0, so the whole line is
    // erased.
    for (std::string& s : lines)
        s.erase(s.find_last_not_of(' ') + 1);
    return lines;
}

void ExprTest::SetUp() {
    EngineTest::SetUp();
    DbfBuilder()
        .field("NAME", 'C', 10)
        .field("PRICE", 'N', 8, 2)
        .field("HIRED", 'D', 8)
        .field("ACTIVE", 'L', 1)
        .field("NOTES", 'M', 10)
        .field("QTY", 'N', 5)
        .field("FIRED", 'D', 8)
        .row({"Smith", "   12.50", "19901225", "T", "", "    3", ""})
        .row({"jones", "   -1.50", "", "f", "", "  -42", "19900101"}, '*')
        .row({std::string("Bro\0wn", 6), "  100.00", "20000229", "?", "", "    0", "12345678"})
        .write("PEOPLE.DBF");
    DbfBuilder()
        .field("NAME", 'C', 8)
        .field("CITY", 'C', 12)
        .row({"ACME", "Paris"})
        .write("CUST.DBF");
    DbfBuilder()
        .field("A", 'L', 1)
        .field("B", 'L', 1)
        .field("C", 'L', 1)
        .field("TENLETTERS", 'C', 4)
        .row({"T", "F", "T", "ten"})
        .write("FLAGS.DBF");
    ASSERT_EQ(d4init(), 0);
    flags_ = d4open("flags");
    ASSERT_GE(flags_, 0);
    go(1);
    cust_ = d4open("cust");
    ASSERT_GE(cust_, 0);
    go(1);
    // Opened last so that PEOPLE is the selected table when a test starts.
    people_ = d4open("people");
    ASSERT_GE(cust_, 0);
    ASSERT_GE(people_, 0);
    go(1);
}

void ExprTest::TearDown() {
    for (char* p : programs_)
        u4free(p);
    programs_.clear();
    EngineTest::TearDown();
}

char* ExprTest::compile(const std::string& text) {
    char* program = nullptr;
    if (e4parse(text.c_str(), &program) < 0) return nullptr;
    programs_.push_back(program);
    return program;
}

std::vector<Report> ExprTest::compile_fails(const std::string& text) {
    char* program = nullptr;
    int16_t rc = 0;
    auto reports = capture_reports([&] { rc = e4parse(text.c_str(), &program); });
    // EXPECT is used because ASSERT cannot return from a function that yields a value. A program
    // that compiles unexpectedly is still kept for freeing.
    EXPECT_EQ(rc, -1) << text;
    if (rc >= 0) programs_.push_back(program);
    return reports;
}

void ExprTest::go(int32_t record) {
    ASSERT_EQ(d4go(record), 0);
}

std::string postfix(const char* program) {
    const char* p = program + 2;
    // Skips a 16-bit length, that many bytes, and two more; a length of 5 moves p by 9.
    p += 2 + load_i16(p) + 2;
    std::ostringstream out;
    for (;;) {
        const int16_t code = load_i16(p);
        p += 2;
        if (code == kEndCode) break;
        if (out.tellp() > 0) out << ' ';
        // Field instructions carry two 16-bit operands, field before table, hence the step of 4.
        if (code <= kPushNumTextField && code >= 0) {
            const int16_t field = load_i16(p), table = load_i16(p + 2);
            const TableSlot* t = d4slot(table);
            out << (t != nullptr ? t->fields[field].name : "?") << '@' << code;
            p += 4;
        } else if (code == kPushChar) {
            const int16_t len = load_i16(p);
            out << "'" << std::string(p + 2, size_t(len)) << "'";
            p += 2 + len;
        } else if (code == kPushNum) {
            out << load_f64(p);
            p += 8;
        } else {
            // The code is itself the row number in e4functions, so overloads of one name stay
            // distinguishable, as in +/28 and +/29.
            out << e4functions[code].name << '/' << code;
        }
    }
    return out.str();
}
