// Evaluation: every operator and function on a table of cases, the normalised results and
// index keys, and the failures that end an evaluation without ending the program.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/expr/operations.h"
#include "engine/expr/value_io.h"
#include "expr_fixture.h"

namespace {

class EvalTest : public ExprTest {
  protected:
    // The result of text on record r of PEOPLE: the type and the value shown as text
    // (numbers with %.10g, logicals as T or F, day numbers as their "CCYYMMDD").
    std::string eval(const std::string& text, int32_t record = 1, char* (*run)(char*) = e4vary) {
        go(record);
        char* program = compile(text);
        if (program == nullptr) return "compile failed";
        const char* r = run(program);
        if (r == nullptr) return "failed";
        return show(r);
    }

    static std::string show(const char* r) {
        const char type = char(e4type());
        std::string value;
        switch (type) {
            case 'N': {
                char buf[64];
                std::snprintf(buf, sizeof buf, "%.10g", load_f64(r));
                value = buf;
                break;
            }
            case 'L':
                value = load_i16(r) != 0 ? "T" : "F";
                break;
            case 'd': {
                char text[9];
                C3DT_DBF(text, load_f64(r));
                value = std::string(text, 8);
                break;
            }
            default:
                value = std::string(r, size_t(e4len()));
                break;
        }
        EXPECT_EQ(r[e4len()], '\0');
        return std::string(1, type) + ":" + value;
    }

    // All that one evaluation of text leaves: whether it gave a result, the result's type,
    // length and the free room, the whole work area (filled with 0x5A before) and the reports.
    struct Outcome {
        bool ok;
        int16_t type, len, free_bytes;
        std::string work;
        std::vector<Report> reports;
    };
    Outcome evaluate(const std::string& text) {
        ExprState& st = expr_state;
        char* program = compile(text);
        EXPECT_NE(program, nullptr) << text;
        std::memset(st.work, 0x5A, size_t(st.work_size));
        st.result_type = st.result_len = st.free_bytes = -7;
        Outcome o{};
        o.reports = capture_reports([&] { o.ok = e4vary(program) != nullptr; });
        o.type = st.result_type;
        o.len = st.result_len;
        o.free_bytes = st.free_bytes;
        o.work.assign(st.work, size_t(st.work_size));
        return o;
    }
};

struct EvalCase {
    const char* text;
    int32_t record;
    std::string expected;
};

TEST_F(EvalTest, OperatorsAndFunctions) {
    const EvalCase cases[] = {
        // Fields as pushed.
        {"name", 1, "C:Smith     "},
        {"price", 1, "n:   12.50"},
        {"price", 2, "n:   -1.50"},
        {"qty", 2, "n:  -42"},
        {"hired", 1, "D:19901225"},
        {"active", 1, "L:T"},
        {"active", 2, "L:F"},  // "f" is not true
        {"active", 3, "L:F"},  // "?" is not true
        {"CUST->city", 1, "C:Paris       "},
        // Texts.
        {"'AB  ' - 'CD '", 1, "C:ABCD   "},
        {"'AB  ' + 'CD '", 1, "C:AB  CD "},
        {"name - '|'", 1, "C:Smith|     "},
        {"'    ' - 'X'", 1, "C:X    "},
        {"'' - 'X'", 1, "C:X"},
        {"'ABC' = 'AB'", 1, "L:T"},
        {"'AB' = 'ABC'", 1, "L:F"},
        {"'AB' < 'ABC'", 1, "L:T"},
        {"'ABC' # 'AB'", 1, "L:F"},
        {"'AB' <> 'AC'", 1, "L:T"},
        {"'B' > 'A'", 1, "L:T"},
        {"'a' >= 'a'", 1, "L:T"},
        {"'b' <= 'a'", 1, "L:F"},
        {"'' = ''", 1, "L:T"},
        {"'\xe9' > 'z'", 1, "L:T"},  // bytes compare unsigned
        {"'B' $ 'ABC'", 1, "L:T"},
        {"'' $ 'ABC'", 1, "L:T"},
        {"'ABCD' $ 'ABC'", 1, "L:F"},
        {"'BC' $ 'ABC'", 1, "L:T"},
        {"'CB' $ 'ABC'", 1, "L:F"},
        {"SUBSTR('ABC', 0, 2)", 1, "C:AB"},
        {"SUBSTR('ABC', 3, 5)", 1, "C:C"},
        {"SUBSTR('ABC', 4, 1)", 1, "C:"},
        {"SUBSTR('ABC', 9, 1)", 1, "C:"},
        {"SUBSTR('ABCDEF', 2)", 1, "C:BCDEF"},
        {"SUBSTR('ABC', 2, -1)", 1, "C:"},
        {"SUBSTR(name, 2, 3) + '|'", 1, "C:mit|"},
        {"STR(3.14159, 6, 2)", 1, "C:  3.14"},
        {"STR(-5, 3, 0)", 1, "C: -5"},
        {"STR(1234, 3, 0)", 1, "C:***"},
        {"STR(7)", 1, "C:         7"},
        {"STR(2.5, 3)", 1, "C:  3"},
        {"STR(price, 6, 1)", 1, "C:  12.5"},
        {"STR(1, 0)", 1, "C:"},
        {"STR(1, -3)", 1, "C:"},
        {"UPPER(name)", 1, "C:SMITH     "},
        {"UPPER(name)", 3, std::string("C:BRO\0wn    ", 12)},
        {"VAL('  12.50')", 1, "N:12.5"},
        {"VAL('abc')", 1, "N:0"},
        {"VAL('1e3')", 1, "N:1000"},
        {"IIF(.T., 'A', 'BCD')", 1, "C:A"},
        {"IIF(.F., 'A', 'BCD')", 1, "C:BCD"},
        {"IIF(.F., 'A', 'BCD') + '|'", 1, "C:BCD|"},
        {"IIF(.T., 'A', 'BCD') + '|'", 1, "C:A|"},
        {"IIF(.T., '', 'BCD') - 'X'", 1, "C:X"},
        {"IIF(1 > 2, 1, 2)", 1, "N:2"},
        {"IIF(active, .F., .T.)", 1, "L:F"},
        {"IIF(active, hired, fired)", 1, "d:19901225"},
        {"IIF(active, price, qty)", 2, "N:-42"},
        // Numbers.
        {"1 + 2", 1, "N:3"},
        {"7 - 10", 1, "N:-3"},
        {"6 * 7", 1, "N:42"},
        {"1 / 4", 1, "N:0.25"},
        {"2 ^ 10", 1, "N:1024"},
        {"2^3^2", 1, "N:64"},
        {"2 ** 3", 1, "N:8"},
        {"1-2-3", 1, "N:-4"},
        {"2+3*4^2", 1, "N:50"},
        {"price * 2", 1, "N:25"},
        {"price + qty", 1, "N:15.5"},
        {"qty - -5", 1, "N:8"},
        {"price = 12.5", 1, "L:T"},
        {"price # 12.5", 1, "L:F"},
        {"price > qty", 2, "L:T"},
        {"price < qty", 2, "L:F"},
        {"price >= 12.5 .AND. price <= 12.5", 1, "L:T"},
        // Logical.
        {".T. .AND. .F.", 1, "L:F"},
        {".T. .OR. .F.", 1, "L:T"},
        {".NOT. .F.", 1, "L:T"},
        {".NOT. .T. .OR. .T.", 1, "L:F"},
        {"active = .T.", 1, "L:T"},
        {"active # .F.", 1, "L:T"},
        {"1 = 2 = .F.", 1, "L:T"},
        {"FLAGS->a .AND. .NOT. FLAGS->b .OR. FLAGS->c", 1, "L:F"},
        // Dates.
        {"DTOS(CTOD('12/25/90'))", 1, "C:19901225"},
        {"DTOC(STOD('19901225'))", 1, "C:12/25/90"},
        {"YEAR(STOD('19901225'))", 1, "N:1990"},
        {"MONTH(STOD('19901225'))", 1, "N:12"},
        {"DAY(STOD('19901225'))", 1, "N:25"},
        {"STOD('19900101') - STOD('19891231')", 1, "N:1"},
        {"DTOS(STOD('19900101') + 31)", 1, "C:19900201"},
        {"DTOS(31 + STOD('19900101'))", 1, "C:19900201"},
        {"DTOS(STOD('19900301') - 1)", 1, "C:19900228"},
        {"STOD('20000229')", 1, "d:20000229"},
        {"DTOS(hired)", 1, "C:19901225"},
        {"DTOC(hired)", 1, "C:12/25/90"},
        {"DAY(hired)", 1, "N:25"},
        {"MONTH(hired)", 1, "N:12"},
        {"YEAR(hired)", 1, "N:1990"},
        {"hired + 0", 1, "d:19901225"},
        {"DTOS(hired + 1)", 3, "C:20000301"},
        {"hired - STOD('19901201')", 1, "N:24"},
        {"hired = CTOD('12/25/90')", 1, "L:T"},
        {"hired > fired", 2, "L:T"},  // the blank date is far in the future
        // The blank date through every date function.
        {"fired", 1, "D:        "},
        {"DTOS(fired)", 1, "C:        "},
        {"DTOC(fired)", 1, "C:  /  /  "},
        {"DAY(fired)", 1, "N:0"},
        {"MONTH(fired)", 1, "N:0"},
        {"YEAR(fired)", 1, "N:0"},
        {"fired + 5", 1, "d:        "},
        {"DTOS(fired - 5)", 1, "C:        "},
        {"DTOC(fired + 5)", 1, "C:  /  /  "},
        {"fired - hired", 1, "N:1e+100"},
        {"fired = fired", 1, "L:T"},
        {"fired > hired", 1, "L:T"},
        {"IIF(.T., fired, hired)", 1, "d:        "},
        {"DAY(IIF(.T., fired, hired))", 1, "N:0"},
        // A date field that holds no valid date counts as blank when it is converted.
        {"fired", 3, "D:12345678"},
        {"DTOS(fired)", 3, "C:12345678"},
        {"DTOS(fired + 0)", 3, "C:        "},
        // Record functions.
        {"DEL()", 1, "C: "},
        {"DEL()", 2, "C:*"},
        {"DELETED()", 1, "L:F"},
        {"DELETED()", 2, "L:T"},
        {"RECNO()", 2, "N:2"},
        {"RECCOUNT()", 1, "N:3"},
    };
    for (const EvalCase& c : cases) {
        EXPECT_EQ(eval(c.text, c.record), c.expected) << c.text << " on record " << c.record;
    }
    EXPECT_EQ(d4select(-1), people_);
}

TEST_F(EvalTest, RecordFunctionsReadTheExpressionsOwnTable) {
    go(2);
    char* recno = compile("RECNO()");
    char* deleted = compile("DELETED()");
    char* count = compile("RECCOUNT()");
    char* del = compile("DEL()");
    ASSERT_TRUE(recno && deleted && count && del);
    d4select(cust_);
    EXPECT_EQ(show(e4vary(recno)), "N:2");
    EXPECT_EQ(show(e4vary(deleted)), "L:T");
    EXPECT_EQ(show(e4vary(count)), "N:3");
    EXPECT_EQ(show(e4vary(del)), "C:*");
    EXPECT_EQ(d4select(-1), cust_);
    // The count reads the expression's table also when none is selected, and leaves none.
    d4reselect(-1);
    EXPECT_EQ(show(e4vary(count)), "N:3");
    EXPECT_EQ(d4select(-1), -1);

    // Compiled with no table selected, they read none.
    d4reselect(-1);
    const char* texts[] = {"RECNO()", "DELETED()", "RECCOUNT()", "DEL()"};
    const char* expected[] = {"N:0", "L:F", "N:0", "C: "};
    for (int i = 0; i < 4; ++i) {
        char* p = compile(texts[i]);
        ASSERT_NE(p, nullptr);
        d4select(people_);
        EXPECT_EQ(show(e4vary(p)), expected[i]) << texts[i];
        d4reselect(-1);
    }
}

TEST_F(EvalTest, DateAndTimeFollowTheClock) {
    setenv("TZ", "UTC", 1);
    tzset();
    os::set_clock(662132730);  // 1990-12-25 13:45:30
    EXPECT_EQ(eval("DTOS(DATE())"), "C:19901225");
    EXPECT_EQ(eval("TIME()"), "C:13:45:30");
    EXPECT_EQ(eval("DATE() - hired"), "N:0");
    os::set_clock(662083200 + 5);  // 00:00:05
    EXPECT_EQ(eval("TIME()"), "C:00:00:05");
}

struct FailCase {
    const char* text;
    int32_t record;
    int code;
    std::vector<std::string> details;
};

TEST_F(EvalTest, FailuresReportAndEndTheEvaluation) {
    const FailCase cases[] = {
        {"1/0", 1, 540, {"1/0"}},
        {"price / (qty - 3)", 1, 540, {"price / (qty - 3)"}},
        {"0/0", 1, 540, {"0/0"}},
        {"VAL('1e300') * VAL('1e300')", 1, 540, {"VAL('1e300') * VAL('1e300')"}},
        {"VAL('1e308') + VAL('1e308')", 1, 540, {"VAL('1e308') + VAL('1e308')"}},
        {"0 - VAL('1e308') - VAL('1e308')", 1, 540, {"0 - VAL('1e308') - VAL('1e308')"}},
        {"(0-8) ^ 0.5", 1, 540, {"(0-8) ^ 0.5"}},
        {"0 ^ (0-1)", 1, 540, {"0 ^ (0-1)"}},
        {"10 ^ 400", 1, 540, {"10 ^ 400"}},
        {"CTOD(name)", 1, 515, {"Smith     "}},
        {"CTOD('13/01/90')", 1, 515, {"13/01/90"}},
        {"CTOD('  /  /  ')", 1, 515, {"  /  /  "}},
        {"STOD('19900229')", 1, 515, {"19900229"}},
        {"STOD('        ')", 1, 515, {"        "}},
        {"STOD(DTOS(fired))", 1, 515, {"        "}},
        {"STOD('1990')", 1, 515, {"1990"}},
        {"STR(1, 3000)", 1, 540, {"STR(1, 3000)"}},  // no room for the NUL
        {"STR(1, 3001)", 1, 540, {"STR(1, 3001)"}},
        {"STR(1, 99999)", 1, 540, {"STR(1, 99999)"}},
        {"UPPER(STR(1, 3000))", 1, 540, {"UPPER(STR(1, 3000))"}},
        {"STR(1, 2995) + name", 1, 540, {"STR(1, 2995) + name"}},
        {"STR(1, 2995) + STR(1, 5)", 1, 540, {"STR(1, 2995) + STR(1, 5)"}},
    };
    for (const FailCase& c : cases) {
        go(c.record);
        char* program = compile(c.text);
        ASSERT_NE(program, nullptr) << c.text;
        char* (*runs[])(char*) = {e4vary, e4eval, e4key};
        for (auto run : runs) {
            char* result = reinterpret_cast<char*>(1);
            auto r = capture_reports([&] { result = run(program); });
            EXPECT_EQ(result, nullptr) << c.text;
            ASSERT_EQ(r.size(), 1u) << c.text;
            EXPECT_EQ(r[0].code, c.code) << c.text;
            EXPECT_EQ(r[0].details, shown_lines(c.details)) << c.text;
        }
    }
    // The engine goes on: the next evaluation works.
    EXPECT_EQ(eval("1 + 1"), "N:2");
    EXPECT_EQ(eval("STR(1, 2999)").size(), 2u + 2999u);
}

struct KeyCase {
    const char* text;
    int32_t record;
    char type;
    std::string key;
};

TEST_F(EvalTest, KeysForTheRebuild) {
    const KeyCase cases[] = {
        {"name", 1, 'C', "Smith     "},
        {"price", 1, 'n', "00012.50"},
        {"price", 2, 'n', ",,,,+.',"},
        {"price", 3, 'n', "00100.00"},
        {"qty", 2, 'n', ",,,(*"},
        {"price * 1", 1, 'n', "00000000000012.50"},
        {"0.05 * 1", 1, 'n', "00000000000000.05"},
        {"0 - price", 1, 'n', ",,,,,,,,,,,,+*.',"},
        {"0 - 0.001", 1, 'n', ",,,,,,,,,,,,,,.,,"},
        {"0.005 + 0", 1, 'n', "00000000000000.01"},
        {"0.125 + 0", 1, 'n', "00000000000000.13"},  // halves away from zero
        {"0 - 0.125", 1, 'n', ",,,,,,,,,,,,,,.+)"},
        {"123456789012345 * 1", 1, 'n', std::string(17, '*')},
        {"0 - 123456789012345", 1, 'n', std::string(17, '*')},
        {"VAL('1e999')", 1, 'n', std::string(17, '*')},  // no finite number
        {"99999999999999 + 0", 1, 'n', "99999999999999.00"},
        {"0 - 99999999999999", 1, 'n', "##############.,,"},
        {"hired", 1, 'D', "19901225"},
        {"hired + 0", 1, 'D', "19901225"},
        {"fired + 0", 1, 'D', "        "},
        {"fired", 1, 'D', "        "},
        {"DTOS(hired) + name", 1, 'C', "19901225Smith     "},
        {"active", 1, 'L', std::string("\x01\x00", 2)},
    };
    for (const KeyCase& c : cases) {
        go(c.record);
        char* program = compile(c.text);
        ASSERT_NE(program, nullptr) << c.text;
        const char* key = e4key(program);
        ASSERT_NE(key, nullptr) << c.text;
        EXPECT_EQ(e4type(), c.type) << c.text;
        ASSERT_EQ(e4len(), int16_t(c.key.size())) << c.text;
        EXPECT_EQ(std::string(key, c.key.size()), c.key) << c.text;
        EXPECT_EQ(key[e4len()], '\0') << c.text;
    }
}

TEST_F(EvalTest, NormalisedResults) {
    EXPECT_EQ(eval("price", 1, e4eval), "N:12.5");
    EXPECT_EQ(e4len(), 8);
    EXPECT_EQ(eval("qty", 2, e4eval), "N:-42");
    EXPECT_EQ(e4len(), 5);  // the field's width stays the length
    EXPECT_EQ(eval("hired + 1", 1, e4eval), "D:19901226");
    EXPECT_EQ(eval("fired + 1", 1, e4eval), "D:        ");
    EXPECT_EQ(eval("hired", 1, e4eval), "D:19901225");
    EXPECT_EQ(eval("name", 1, e4eval), "C:Smith     ");
}

// UPPER works on words of eight bytes: every byte value, at every place of texts up to 40
// bytes, with and without a NUL, must come out as the byte loop gives it.
TEST_F(EvalTest, UpperChangesLettersUpToTheFirstNul) {
    ExprState& st = expr_state;
    ASSERT_GE(st.work_size, 64);
    for (int len = 0; len <= 40; ++len) {
        for (int nul = -1; nul < len; ++nul) {
            for (int shift = 0; shift < 256; shift += 7) {
                std::string text(size_t(len) + 2, '\x7e');
                for (int i = 0; i < len; ++i)
                    text[size_t(i)] = char((shift + i * 37) & 0xFF);
                if (nul >= 0) text[size_t(nul)] = '\0';
                std::string expected = text;
                expected[size_t(len)] = '\0';
                for (size_t i = 0; expected[i] != '\0'; ++i)
                    if (expected[i] >= 'a' && expected[i] <= 'z') expected[i] -= 'a' - 'A';
                std::memcpy(st.work, text.data(), text.size());
                st.free_bytes = st.work_size;
                ExprValue v{st.work, kTypeChar, int16_t(len)};
                e4upper(&v);
                ASSERT_EQ(std::string(st.work, text.size()), expected)
                    << "length " << len << ", NUL at " << nul << ", first byte " << shift;
                ASSERT_EQ(v.len, len);
                ASSERT_EQ(v.type, kTypeChar);
            }
        }
    }
}

// A character field alone, or UPPER of one, takes a shorter way through the evaluator. It must
// leave what the general loop leaves for the same value (here the field joined with an empty
// text): result, type, length, room, the whole work area, and the report, for fields of every
// length around the word size and the work area's size, with NULs, high bytes and letters, on
// kept and deleted records, of the selected table and of another one.
TEST_F(EvalTest, LoneFieldsGiveWhatTheGeneralLoopGives) {
    const int lengths[] = {1, 7, 8, 9, 16, 30, 2998, 2999, 3000, 3001};
    DbfBuilder wide;
    for (int len : lengths)
        wide.field("F" + std::to_string(len), 'C', len);
    auto text_of = [](int len, int variant) {
        std::string t(size_t(len), ' ');
        for (int i = 0; i < len; ++i)
            t[size_t(i)] = char((variant * 53 + i * 29) % 256);
        return t;
    };
    const std::string words[] = {"smith", "McKay", "o'brien \xe9t\xe9", "ABC", ""};
    for (int r = 0; r < 12; ++r) {
        std::vector<std::string> row;
        for (int len : lengths) {
            std::string v = r < 5 ? words[r] : text_of(len, r);
            v.resize(size_t(len), ' ');
            if (r >= 8) v[size_t((r - 8) * len / 4)] = '\0';  // a NUL at the start, a quarter ...
            if (r == 11) v.assign(size_t(len), '\0');
            row.push_back(v);
        }
        wide.row(row, r % 3 == 1 ? '*' : ' ');
    }
    wide.write("WIDE.DBF");
    const int16_t table = d4open("wide");
    ASSERT_GE(table, 0);

    for (int32_t r = 1; r <= 12; ++r) {
        d4select(table);
        go(r);
        for (int len : lengths) {
            const std::string f = "WIDE->F" + std::to_string(len);
            for (const std::string& lone : {f, "UPPER(" + f + ")"}) {
                const std::string general = lone == f ? f + " + ''" : "UPPER(" + f + " + '')";
                d4select(people_);  // the field's table need not be the selected one
                const Outcome a = evaluate(lone);
                d4select(table);
                const Outcome b = evaluate(general);
                const std::string where = lone + " on record " + std::to_string(r);
                EXPECT_EQ(a.ok, b.ok) << where;
                EXPECT_EQ(a.ok, len < 3000) << where;
                EXPECT_EQ(a.type, b.type) << where;
                EXPECT_EQ(a.len, b.len) << where;
                EXPECT_EQ(a.free_bytes, b.free_bytes) << where;
                EXPECT_TRUE(a.work == b.work) << where;
                ASSERT_EQ(a.reports.size(), b.reports.size()) << where;
                for (size_t i = 0; i < a.reports.size(); ++i) {
                    EXPECT_EQ(a.reports[i].code, b.reports[i].code) << where;
                    EXPECT_EQ(a.reports[i].details, shown_lines({lone})) << where;
                }
            }
        }
    }
    // The selected table's own field, by name alone.
    d4select(table);
    go(1);
    EXPECT_EQ(show(e4vary(compile("UPPER(F9)"))), "C:SMITH    ");
    go(10);
    EXPECT_EQ(eval("F30", 10), eval("F30 + ''", 10));
}

// Keys of fields joined with +, each perhaps in SUBSTR with constant bounds (and UPPER), or a
// date field in DTOS, take a shorter way through the evaluator. Each must give what the general
// loop gives for the same value joined with an empty text: result, type, length and room, and
// the same failure where the work area is too small, for bounds before, inside and past the
// field, blank, short and NUL-holding dates, and text with NULs, letters and high bytes.
TEST_F(EvalTest, JoinedFieldsGiveWhatTheGeneralLoopGives) {
    DbfBuilder t;
    t.field("S", 'C', 1).field("N", 'C', 9).field("W", 'C', 30).field("D", 'D', 8);
    t.field("E", 'D', 6).field("H", 'C', 2990);
    const std::vector<std::vector<std::string>> rows = {
        {"a", "smith", "McKay o'brien", "19850412", "2001", "x"},
        {"", "", "", "", "", ""},
        {"Z", std::string("ab\0cd", 5), "\xe9t\xe9 zz",
         std::string("1985\0"
                     "412",
                     8),
         std::string("20\0"
                     "1",
                     4),
         "y"},
        {"q", "ABCDEFGHI", "the quick brown fox jumps", "00000000", "999999", ""},
    };
    for (size_t r = 0; r < rows.size(); ++r)
        t.row(rows[r], r == 3 ? '*' : ' ');
    t.write("JOIN.DBF");
    const int16_t table = d4open("join");
    ASSERT_GE(table, 0);

    const char* const bounds[] = {"1,8",
                                  "0,3",
                                  "-2,4",
                                  "3,100",
                                  "9,1",
                                  "10,1",
                                  "31,2",
                                  "2,0",
                                  "2,-1",
                                  "1.9,2.9",
                                  "1000000000000,1",
                                  "-1000000000000,5",
                                  "4,1000000000000"};
    std::vector<std::string> shapes = {
        "DTOS(D)",
        "DTOS(E)",
        "N+W",
        "UPPER(N)+DTOS(D)",
        "S+N+W+DTOS(D)+UPPER(W)+DTOS(E)",
        "JOIN->W+JOIN->N",
        "UPPER(W)+H",
        "H+W",
        "W+H+N",
        "DTOS(D)+H",
        "H+DTOS(D)",
        "SUBSTR(H,1,2990)",
        "SUBSTR(H,2,3)",
    };
    for (const char* b : bounds) {
        for (const char* f : {"S", "N", "W"}) {
            const std::string cut = std::string("SUBSTR(") + f + "," + b + ")";
            shapes.push_back(cut);
            shapes.push_back("UPPER(" + cut + ")");
            shapes.push_back(cut + "+DTOS(D)+" + cut);
        }
    }
    // The result and the reports' codes: the work area past the result's NUL may differ.
    const auto result_of = [](const Outcome& o) {
        return o.ok ? o.work.substr(0, size_t(o.len) + 1) : std::string();
    };
    const auto codes_of = [](const Outcome& o) {
        std::vector<int> codes;
        for (const Report& rep : o.reports)
            codes.push_back(rep.code);
        return codes;
    };
    for (int32_t r = 1; r <= int32_t(rows.size()); ++r) {
        d4select(table);
        go(r);
        for (const std::string& shape : shapes) {
            // The fields' table need not be the selected one.
            d4select(shape.find("->") == std::string::npos ? table : people_);
            const std::string& named = shape;
            const Outcome a = evaluate(named);
            const Outcome b = evaluate(named + "+''");
            const std::string where = named + " on record " + std::to_string(r);
            EXPECT_EQ(a.ok, b.ok) << where;
            EXPECT_EQ(a.type, b.type) << where;
            EXPECT_EQ(a.len, b.len) << where;
            EXPECT_EQ(a.free_bytes, b.free_bytes) << where;
            EXPECT_TRUE(result_of(a) == result_of(b)) << where;
            EXPECT_EQ(codes_of(a), codes_of(b)) << where;
        }
    }
    // A few results spelled out, against a fault shared by both ways.
    d4select(table);
    go(1);
    EXPECT_EQ(show(e4vary(compile("UPPER(SUBSTR(W,3,6))+DTOS(D)+DTOS(E)"))),
              "C:KAY O'198504122001    ");
    go(3);
    EXPECT_EQ(show(e4vary(compile("DTOS(D)+SUBSTR(N,2,4)"))), std::string("C:1985 412b\0cd", 14));
}

TEST_F(EvalTest, EvaluationReadsTheCurrentRecordEachTime) {
    char* program = compile("UPPER(name) + STR(price, 7, 2)");
    ASSERT_NE(program, nullptr);
    const std::string expected[] = {"C:SMITH       12.50", "C:JONES       -1.50"};
    for (int r = 1; r <= 2; ++r) {
        go(r);
        EXPECT_EQ(show(e4vary(program)), expected[r - 1]);
    }
}

TEST_F(EvalTest, ClosedTableIsNotRead) {
    const std::string texts[] = {"CUST->name", "UPPER(CUST->name)", "CUST->name + 'x'"};
    std::vector<char*> programs;
    for (const std::string& text : texts) {
        programs.push_back(compile(text));
        ASSERT_NE(programs.back(), nullptr);
    }
    d4select(cust_);
    ASSERT_EQ(d4close(), 0);
    for (size_t i = 0; i < programs.size(); ++i) {
        auto r = capture_reports([&] { EXPECT_EQ(e4vary(programs[i]), nullptr); });
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].code, 500);
        EXPECT_EQ(r[0].details, std::vector<std::string>{texts[i]});
    }
}

// A program that leaves two values: the engine's own structures are broken.
void run_two_values() {
    char program[] = {6, 0, 4, 0, '1', ' ', '1', 0, -1, -1, 7, 0, 0, 0, 0,  0,
                      0, 0, 0, 0, 7,   0,   0,   0, 0,  0,  0, 0, 0, 0, -1, -1};
    e4vary(program);
}

TEST_F(EvalTest, BrokenProgramEndsTheProgram) {
    EXPECT_EXIT(run_two_values(), ::testing::ExitedWithCode(1), "e4vary");
}

}  // namespace
