// Name lookup and overload choice over the function table.
#include <string>

#include "engine/expr/value_io.h"
#include "expr_fixture.h"

namespace {

// One search of rows first to last, both included. In prefix mode text may run on past the name;
// otherwise exactly length characters are the word. A row of -1 means no match.
struct LookupCase {
    const char* text;
    int16_t length;  // 0: prefix mode
    int16_t first, last;
    int16_t row;
};

TEST(FunctionTable, LookupByPrefixAndByWord) {
    // The first matching row wins, so a name must stand before any shorter one that begins it: "**
    // 2" has to meet ** at row 14 before * at row 34. For overloaded names the answer is the first
    // row of the group, from which the choice by parameter types starts. DEL finds row 63 because
    // three letters are too few to abbreviate DELETED, while DELE finds row 62.
    const LookupCase cases[] = {
        // Operators: the longer names stand first.
        {"** 2", 0, 13, 48, 14},
        {"*2", 0, 13, 48, 34},
        {"^2", 0, 13, 48, 13},
        {"<>b", 0, 13, 48, 16},
        {"<=b", 0, 13, 48, 23},
        {"< b", 0, 13, 48, 44},
        {">=b", 0, 13, 48, 20},
        {">b", 0, 13, 48, 41},
        {"#b", 0, 13, 48, 15},
        {"=<b", 0, 13, 48, 37},
        {".and. x", 0, 13, 48, 48},
        {".Or.x", 0, 13, 48, 47},
        {"!= b", 0, 13, 48, -1},
        {" +", 0, 13, 48, -1},
        {"", 0, 13, 48, -1},
        // Constants and .NOT. in operand position.
        {".t.", 0, 8, 12, 9},
        {".TRUE.", 0, 8, 12, 8},
        {".F.AND.", 0, 8, 12, 11},
        {".false.", 0, 8, 12, 10},
        {".not.a", 0, 8, 12, 12},
        {".5", 0, 8, 12, -1},
        {".AND.", 0, 8, 12, -1},
        // Functions: whole names, or leading parts of 4 or more characters.
        {"SUBS", 4, 49, 75, 71},
        {"SUB", 3, 49, 75, -1},
        {"substr", 6, 49, 75, 71},
        {"SUBSTRX", 7, 49, 75, -1},
        {"RECC", 4, 49, 75, 68},
        {"RECN", 4, 49, 75, 69},
        {"REC", 3, 49, 75, -1},
        {"DEL", 3, 49, 75, 63},
        {"DELE", 4, 49, 75, 62},
        {"DELETED", 7, 49, 75, 62},
        {"STR", 3, 49, 75, 70},
        {"STOD", 4, 49, 75, 49},
        {"DTOS", 4, 49, 75, 51},
        {"DAY", 3, 49, 75, 56},
        {"DA", 2, 49, 75, -1},
        {"IIF", 3, 49, 75, 64},
        {"uPpEr", 5, 49, 75, 73},
        {"DESCEND", 7, 49, 75, -1},
        {"UPPERUPPERUPPERUPPERUPPER", 25, 49, 75, -1},
        // The search ends at the end of the table.
        {"VAL", 3, 49, 200, 74},
    };
    for (const LookupCase& c : cases)
        EXPECT_EQ(e4lookup(c.text, c.length, c.first, c.last), c.row) << c.text;
}

TEST(FunctionTable, RowsAreGroupedAndTyped) {
    EXPECT_EQ(kFunctionRows, 76);
    // The closing row's code of -1 is what stops a search whose last row lies beyond the table,
    // such as the 49 to 200 case above.
    EXPECT_EQ(e4functions[75].code, -1);
    // The first eight rows have a code equal to their row number.
    for (int r = 0; r < 8; ++r)
        EXPECT_EQ(e4functions[r].code, r);
    // Overloads of one group share the operation, except the joins of texts.
    for (int r = 9; r < 75; ++r) {
        if (e4functions[r].code != e4functions[r - 1].code) continue;
        if (r == 29 || r == 33) {
            EXPECT_NE(e4functions[r].operation, e4functions[r - 1].operation) << r;
        } else {
            EXPECT_EQ(e4functions[r].operation, e4functions[r - 1].operation) << r;
        }
    }
    EXPECT_EQ(e4functions[15].code, e4functions[16].code);  // "#" reaches every "<>"
    EXPECT_EQ(std::string(e4functions[2].name), "");
    // Case matters in type letters: rows 2 and 3 give d and D, rows 5 and 4 give n and N, and
    // overloads are chosen by them.
    EXPECT_EQ(e4functions[2].result_type, 'd');
    EXPECT_EQ(e4functions[5].result_type, 'n');
}

// Every row as a compiled program relies on it: code, name, priority, result(parameters).
TEST(FunctionTable, EveryRowInOrder) {
    // Read "220 IIF 0 N(LNN)" as code 220, priority 0, result N, parameters L, N, N. Nameless rows
    // show two blanks in a row. Inserting or moving a row shifts the numbers that compiled
    // programs and the tests here use.
    const char* expected[kFunctionRows] = {
        "0  0 C()",           "1  0 L()",         "2  0 d()",          "3  0 D()",
        "4  0 N()",           "5  0 n()",         "6  0 C()",          "7  0 N()",
        "8 .TRUE. 0 L()",     "8 .T. 0 L()",      "10 .FALSE. 0 L()",  "10 .F. 0 L()",
        "12 .NOT. 5 L(L)",    "17 ^ 9 N(NN)",     "17 ** 9 N(NN)",     "19 # 6 L(CC)",
        "19 <> 6 L(CC)",      "19 <> 6 L(NN)",    "19 <> 6 L(dd)",     "19 <> 6 L(LL)",
        "21 >= 6 L(CC)",      "21 >= 6 L(NN)",    "21 >= 6 L(dd)",     "23 <= 6 L(CC)",
        "23 <= 6 L(NN)",      "23 <= 6 L(dd)",    "25 + 7 N(NN)",      "25 + 7 d(Nd)",
        "25 + 7 d(dN)",       "25 + 7 C(CC)",     "30 - 7 N(NN)",      "30 - 7 N(dd)",
        "30 - 7 d(dN)",       "30 - 7 C(CC)",     "40 * 8 N(NN)",      "50 / 8 N(NN)",
        "70 $ 6 L(CC)",       "80 = 6 L(CC)",     "80 = 6 L(NN)",      "80 = 6 L(dd)",
        "80 = 6 L(LL)",       "100 > 6 L(CC)",    "100 > 6 L(NN)",     "100 > 6 L(dd)",
        "110 < 6 L(CC)",      "110 < 6 L(NN)",    "110 < 6 L(dd)",     "150 .OR. 3 L(LL)",
        "160 .AND. 4 L(LL)",  "170 STOD 0 d(C)",  "175 CTOD 0 d(C)",   "180 DTOS 0 C(D)",
        "180 DTOS 0 C(d)",    "185 DTOC 0 C(D)",  "185 DTOC 0 C(d)",   "190 DATE 0 d()",
        "194 DAY 0 N(d)",     "194 DAY 0 N(D)",   "196 MONTH 0 N(d)",  "196 MONTH 0 N(D)",
        "198 YEAR 0 N(d)",    "198 YEAR 0 N(D)",  "200 DELETED 0 L()", "210 DEL 0 C()",
        "220 IIF 0 C(LCC)",   "220 IIF 0 N(LNN)", "220 IIF 0 L(LLL)",  "220 IIF 0 d(Ldd)",
        "230 RECCOUNT 0 N()", "240 RECNO 0 N()",  "250 STR 0 C(NNN)",  "260 SUBSTR 0 C(CNN)",
        "270 TIME 0 C()",     "280 UPPER 0 C(C)", "290 VAL 0 N(C)",    "-1  0 -()",
    };
    for (int r = 0; r < kFunctionRows; ++r) {
        const ExprFunction& f = e4functions[r];
        std::string row = std::to_string(f.code) + " " + f.name + " " + std::to_string(f.priority) +
                          " " + (f.result_type == 0 ? '-' : char(f.result_type)) + "(";
        for (int i = 0; i < 3; ++i) {
            // Parameter slots past param_count must be zero.
            if (i < f.param_count)
                row += char(f.param_types[i]);
            else
                EXPECT_EQ(f.param_types[i], 0) << r;
        }
        EXPECT_EQ(row + ")", expected[r]) << "row " << r;
        EXPECT_EQ(f.name_len, int16_t(std::string(f.name).size())) << r;
        // Exactly the first eight rows and the closing row have no operation.
        EXPECT_EQ(f.operation == nullptr, r < 8 || r == 75) << r;
    }
}

class MatchTest : public ExprTest {};

// Compiles text and answers the rows that the operator instructions ended up with.
TEST_F(MatchTest, FirstFittingOverloadWithFieldConversion) {
    struct Case {
        const char* text;
        const char* program;
    };
    // The first row of the group that fits is taken, and a field's push code is adapted to it.
    // DTOC(hired) fits row 53, which wants D, so HIRED is pushed with code 3. In DTOC(hired - 1)
    // the subtraction yields d, which is no longer a field to adapt, so row 54 is used. For price
    // # 1 the search starts at row 15 and settles on row 17, whose name is <>, so that is the
    // spelling printed.
    const Case cases[] = {
        {"DAY(hired)", "HIRED@2 DAY/56"},
        {"DAY(hired + 0)", "HIRED@2 0 +/28 DAY/56"},
        {"DTOC(hired)", "HIRED@3 DTOC/53"},
        {"DTOC(hired - 1)", "HIRED@2 1 -/32 DTOC/54"},
        {"price = qty", "PRICE@4 QTY@4 =/38"},
        {"hired < fired", "HIRED@2 FIRED@2 </46"},
        {"name # name", "NAME@0 NAME@0 #/15"},
        {"price # 1", "PRICE@4 1 <>/17"},
        {"active # active", "ACTIVE@1 ACTIVE@1 <>/19"},
        {"hired + price", "HIRED@2 PRICE@4 +/28"},
        {"IIF(active, active, .F.)", "ACTIVE@1 ACTIVE@1 .F./11 IIF/66"},
    };
    for (const Case& c : cases) {
        char* program = compile(c.text);
        ASSERT_NE(program, nullptr) << c.text;
        EXPECT_EQ(postfix(program), c.program) << c.text;
    }
}

TEST_F(MatchTest, LogicalValuesAreNotOrdered) {
    const char* ops[] = {"<", ">", "<=", ">="};
    // None of these four operators has an L(LL) row, so compiling must fail with one report that
    // quotes the text and the operator.
    for (const char* op : ops) {
        const std::string text = std::string("active ") + op + " .T.";
        auto r = compile_fails(text);
        ASSERT_EQ(r.size(), 1u) << text;
        EXPECT_EQ(r[0].code, 550);
        EXPECT_EQ(r[0].details,
                  (std::vector<std::string>{"Expression:", text, "", "Function:", op}));
    }
    // The counterpart: these have an L(LL) row, 40 for = and 19 for both # and <>.
    for (const char* op : {"=", "#", "<>"}) {
        EXPECT_NE(compile(std::string("active ") + op + " .T."), nullptr) << op;
    }
}

TEST_F(MatchTest, NotEqualSpellingsAgree) {
    const char* pairs[][2] = {{"name", "'Smith'"},
                              {"price", "12.5"},
                              {"hired", "fired"},
                              {"active", ".F."},
                              {"name", "CUST->name"}};
    // Two records give both outcomes: price equals 12.5 in record 1 but not in record 2, and
    // active equals .F. only in record 2. CUST stays on its own record, since go moves the
    // selected table.
    for (int rec = 1; rec <= 2; ++rec) {
        go(rec);
        for (auto& p : pairs) {
            const std::string a = p[0], b = p[1];
            int16_t values[3];
            const std::string texts[3] = {a + "#" + b, a + "<>" + b, ".NOT.(" + a + "=" + b + ")"};
            for (int i = 0; i < 3; ++i) {
                char* program = compile(texts[i]);
                ASSERT_NE(program, nullptr) << texts[i];
                const char* r = e4vary(program);
                ASSERT_NE(r, nullptr) << texts[i];
                // The result is copied out at once, so nothing depends on r after the next
                // evaluation.
                values[i] = load_i16(r);
            }
            // The raw numbers are compared, so all three spellings must give the same value for
            // true, not merely something nonzero. For price in record 1 all are 0, the third by
            // negating a true comparison.
            EXPECT_EQ(values[0], values[1]) << a << " " << b;
            EXPECT_EQ(values[0], values[2]) << a << " " << b;
        }
    }
}

}  // namespace
