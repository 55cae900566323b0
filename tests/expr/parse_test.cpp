// Compilation: the postfix programs that texts compile to, the defaults, and every error with
// its detail lines.
#include <string>

#include "engine/expr/value_io.h"
#include "expr_fixture.h"

namespace {

// One text with what it must compile to. `program` is the string postfix() prints: operands in
// push order, each operator or function after its operands with the number of its row in
// e4functions behind the slash. `type` is what e4type() answers, and its case matters: a bare
// numeric field gives 'n', a computed number 'N'.
struct PostfixCase {
    const char* text;
    const char* program;
    char type;
};

// Adds nothing to ExprTest; the name of its own keeps these tests in one group.
class ParseTest : public ExprTest {};

TEST_F(ParseTest, CompilesToPostfixInPriorityOrderLeftToRight) {
    // The number after a field's @ depends on how the field is used, not on the field alone: price
    // is PRICE@5 as the whole expression but PRICE@4 as an operand, and hired is HIRED@3 alone or
    // directly in DTOS, HIRED@2 in date arithmetic. Operators of one level group from the left,
    // powers included: 2^3^2 becomes "2 3 ^ 2 ^", which is (2^3)^2 = 64 and not 2^9 = 512. Text
    // after a complete expression is ignored when it starts with a comma or a closing bracket, so
    // "NAME, junk +" is just NAME.
    const PostfixCase cases[] = {
        {"NAME", "NAME@0", 'C'},
        {"name", "NAME@0", 'C'},
        {"price", "PRICE@5", 'n'},
        {"price + 0", "PRICE@4 0 +/26", 'N'},
        {"UPPER(name) + DTOS(hired)", "NAME@0 UPPER/73 HIRED@3 DTOS/51 +/29", 'C'},
        {"UPPER (name)", "NAME@0 UPPER/73", 'C'},
        {"\tUPPER\t(\x01name\x1f)\n+\t'x'", "NAME@0 UPPER/73 'x' +/29", 'C'},
        {"2^3^2", "2 3 ^/13 2 ^/13", 'N'},
        {"1-2-3", "1 2 -/30 3 -/30", 'N'},
        {"1 = 2 = .T.", "1 2 =/38 .T./9 =/40", 'L'},
        {"price - qty - price", "PRICE@4 QTY@4 -/30 PRICE@4 -/30", 'N'},
        {"price = qty = active", "PRICE@4 QTY@4 =/38 ACTIVE@1 =/40", 'L'},
        {"2 ^ 3 * 4 + 5 > 6 .AND. .T.", "2 3 ^/13 4 */34 5 +/26 6 >/42 .T./9 .AND./48", 'L'},
        {"1+2*3", "1 2 3 */34 +/26", 'N'},
        {"1*2+3", "1 2 */34 3 +/26", 'N'},
        {"1+2 = 3 .AND. 4 > 5 .OR. .F.", "1 2 +/26 3 =/38 4 5 >/42 .AND./48 .F./11 .OR./47", 'L'},
        {"'x' $ name .OR. 2 ** 2 >= 4", "'x' NAME@0 $/36 2 2 **/14 4 >=/21 .OR./47", 'L'},
        {"NAME)", "NAME@0", 'C'},
        {"NAME, junk +", "NAME@0", 'C'},
        {"1.5.3 + 1", "1.5 1 +/26", 'N'},
        {"1=1.AND.active", "1 1 =/38 ACTIVE@1 .AND./48", 'L'},
        {"1=1.or..NOT.active", "1 1 =/38 ACTIVE@1 .NOT./12 .OR./47", 'L'},
        {"-5", "-5", 'N'},
        {"price - -5", "PRICE@4 -5 -/30", 'N'},
        {"price*-2", "PRICE@4 -2 */34", 'N'},
        {".5 + +.5", "0.5 0.5 +/26", 'N'},
        {"STR(price)", "PRICE@4 10 0 STR/70", 'C'},
        {"STR(price, 8)", "PRICE@4 8 0 STR/70", 'C'},
        {"STR(price, 8, 1)", "PRICE@4 8 1 STR/70", 'C'},
        {"SUBSTR(name, 3)", "NAME@0 3 32767 SUBSTR/71", 'C'},
        {"SUBS(name, 3)", "NAME@0 3 32767 SUBSTR/71", 'C'},
        {"substr(name,2,3)", "NAME@0 2 3 SUBSTR/71", 'C'},
        {"UPPER(name,)", "NAME@0 UPPER/73", 'C'},
        {"UPPER(name )", "NAME@0 UPPER/73", 'C'},
        {"\"it's\"", "'it's'", 'C'},
        {"'say \"hi\"'", "'say \"hi\"'", 'C'},
        {"''", "''", 'C'},
        {"DEL()", "DEL/63", 'C'},
        {"DELE()", "DELETED/62", 'L'},
        {"RECC()", "RECCOUNT/68", 'N'},
        {"DAY(hired)", "HIRED@2 DAY/56", 'N'},
        {"DTOS(hired)", "HIRED@3 DTOS/51", 'C'},
        {"DTOS(hired + 1)", "HIRED@2 1 +/28 DTOS/52", 'C'},
        {"hired", "HIRED@3", 'D'},
        {"hired + 5", "HIRED@2 5 +/28", 'd'},
        {"5 + hired", "5 HIRED@2 +/27", 'd'},
        {"hired - fired", "HIRED@2 FIRED@2 -/31", 'N'},
        {"hired - 5", "HIRED@2 5 -/32", 'd'},
        {"hired = CTOD('01/01/90')", "HIRED@2 '01/01/90' CTOD/50 =/39", 'L'},
        {"name # 'x'", "NAME@0 'x' #/15", 'L'},
        {"1 # 2", "1 2 <>/17", 'L'},
        {"hired # fired", "HIRED@2 FIRED@2 <>/18", 'L'},
        {"active # .T.", "ACTIVE@1 .T./9 <>/19", 'L'},
        {"active <> .t.", "ACTIVE@1 .T./9 <>/19", 'L'},
        {".TRUE.", ".TRUE./8", 'L'},
        {".false. .OR. .f.", ".FALSE./10 .F./11 .OR./47", 'L'},
        {".NOT. active .AND. active", "ACTIVE@1 ACTIVE@1 .AND./48 .NOT./12", 'L'},
        {"IIF(active, price, qty)", "ACTIVE@1 PRICE@4 QTY@4 IIF/65", 'N'},
        {"IIF(active, hired, fired)", "ACTIVE@1 HIRED@2 FIRED@2 IIF/67", 'd'},
        {"IIF(active, name, 'x')", "ACTIVE@1 NAME@0 'x' IIF/64", 'C'},
        {"VAL(name) + RECNO()", "NAME@0 VAL/74 RECNO/69 +/26", 'N'},
        {"DATE() - STOD('19900101')", "DATE/55 '19900101' STOD/49 -/31", 'N'},
        {"TIME()", "TIME/72", 'C'},
        {"CUST->NAME", "NAME@0", 'C'},
        {"cust->city + name", "CITY@0 NAME@0 +/29", 'C'},
    };
    for (const PostfixCase& c : cases) {
        char* program = compile(c.text);
        // A null program must end the test here, because postfix() walks the block it is given.
        ASSERT_NE(program, nullptr) << c.text;
        EXPECT_EQ(postfix(program), c.program) << c.text;
        // e4type() takes no program: it answers for the latest compilation, so it has to be asked
        // before the loop compiles the next text.
        EXPECT_EQ(e4type(), c.type) << c.text;
    }
}

// .NOT. is emitted after everything that follows it on its bracket level, so the first text means
// a .AND. .NOT. (b .OR. c). With a and c true and b false that gives false, while (a .AND. .NOT.
// b) .OR. c would give true. Brackets around the .NOT. end its reach, as the second text shows.
TEST_F(ParseTest, NotTakesTheRestOfItsLevel) {
    // Names without an alias are looked up in the selected table, so the table holding A, B and C
    // must be selected before compiling.
    d4select(flags_);
    char* program = compile("a .AND. .NOT. b .OR. c");
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(postfix(program), "A@1 B@1 C@1 .OR./47 .NOT./12 .AND./48");
    program = compile("(.NOT. a) .OR. b");
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(postfix(program), "A@1 .NOT./12 B@1 .OR./47");
}

TEST_F(ParseTest, ProgramLayoutHoldsTextTableAndEndCode) {
    char* program = nullptr;
    const int16_t len = e4parse("NAME", &program);
    // The sum follows the layout: two header numbers, "NAME" with its NUL, the table number, a
    // push code, its two operands and the end code, 19 bytes in all. The checks below walk through
    // these offsets in the same order.
    ASSERT_EQ(len, 2 + 2 + 5 + 2 + 2 + 4 + 2);
    EXPECT_EQ(load_i16(program), 6);
    // This length counts the NUL, which puts the next item at 4 + 5 = 9. The text is not padded,
    // so later numbers can lie at odd offsets and are read with load_i16.
    EXPECT_EQ(load_i16(program + 2), 5);
    EXPECT_STREQ(program + 4, "NAME");
    EXPECT_EQ(load_i16(program + 9), people_);
    EXPECT_EQ(load_i16(program + 11), 0);        // push a character field
    EXPECT_EQ(load_i16(program + 13), 0);        // field number
    EXPECT_EQ(load_i16(program + 15), people_);  // table
    EXPECT_EQ(load_i16(program + 17), -1);
    // The block came straight from e4parse, so the caller has to free it.
    u4free(program);
}

TEST_F(ParseTest, PowerSpellingsShareTheOperation) {
    const char* texts[] = {"price**2", "price^2", "price ** 2"};
    for (const char* t : texts) {
        char* program = compile(t);
        ASSERT_NE(program, nullptr) << t;
        // Skips the header, the text by its stored length, the table number, the field push (6
        // bytes) and the number push (2 for the code, 8 for the double) to reach the operator's
        // row. For "price**2" that is 2 + 2 + 9 + 2 + 6 + 10 = 31. Taking the length from the
        // program lets the spelling with blanks use the same formula.
        const int16_t row = load_i16(program + 2 + 2 + load_i16(program + 2) + 2 + 6 + 10);
        // The two spellings keep rows of their own, 13 for ^ and 14 for **, so the rows differ
        // while the operation behind them must be equal.
        EXPECT_EQ(e4functions[row].operation, e4functions[13].operation) << t;
    }
}

TEST_F(ParseTest, AliasReadsTheOtherTableAndKeepsTheSelection) {
    char* program = compile("CUST->NAME");
    ASSERT_NE(program, nullptr);
    // The text takes 11 bytes with its NUL; the final 4 skips the push code and the field number,
    // leaving the table number of the pushed field. It must be the aliased table, not the selected
    // one.
    EXPECT_EQ(load_i16(program + 2 + 2 + 11 + 2 + 4), cust_);
    // d4select(-1) reads the selection without changing it, whereas d4reselect(-1) further down
    // clears it.
    EXPECT_EQ(d4select(-1), people_);

    // An alias that exists with a field that does not fails only after the other table has come
    // into play, so this error path has to put the selection back as well. An unknown alias is
    // caught earlier and gives a single report.
    EXPECT_EQ(compile_fails("CUST->NOPE").size(), 2u);
    EXPECT_EQ(d4select(-1), people_);
    auto r = compile_fails("NOSUCH->NAME");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, 500);
    EXPECT_EQ(r[0].details, std::vector<std::string>{"NOSUCH->NAME"});
    EXPECT_EQ(d4select(-1), people_);

    // With no table selected, the selection stays empty.
    d4reselect(-1);
    ASSERT_NE(compile("CUST->CITY"), nullptr);
    EXPECT_EQ(d4select(-1), -1);
    EXPECT_EQ(compile_fails("CUST->NOPE").size(), 2u);
    EXPECT_EQ(d4select(-1), -1);
}

// A text that must fail, with the code of its report and every detail line. The lines are compared
// as a whole list, so their order and the empty lines between them count too.
struct ErrorCase {
    const char* text;
    int code;
    std::vector<std::string> details;
};

TEST_F(ParseTest, EachErrorWithItsDetailLines) {
    // Where the text breaks decides the code: something unusable where a value is due gives 580,
    // and something unusable after a complete value gives 575. So "UPPER()" is a wrong argument
    // count, 595, while the blank in "UPPER( )" announces an argument that never comes, 580.
    // Reports quote the entire text as typed but name the function as the table spells it:
    // SUBS(name) is reported as SUBSTR.
    const ErrorCase cases[] = {
        {"UPPER(name", 520, {"UPPER(name"}},
        {"DESCEND(name)", 570, {"DESCEND(name)"}},
        {"SUB(name,2,3)", 570, {"SUB(name,2,3)"}},
        {"UPPER(name, name)", 595, {"Expression", "UPPER(name, name)", "Function", "UPPER"}},
        {"UPPER()", 595, {"Expression", "UPPER()", "Function", "UPPER"}},
        {"SUBS(name)", 595, {"Expression", "SUBS(name)", "Function", "SUBSTR"}},
        {"STR()", 595, {"Expression", "STR()", "Function", "STR"}},
        {"UPPER( )", 580, {"UPPER( )"}},
        {"(1 + 2", 560, {"(1 + 2"}},
        {"(", 580, {"("}},  // a bracket's contents are due first
        {"(1 , 2)", 560, {"(1 , 2)"}},
        {"UPPER(", 560, {"UPPER("}},
        {"UPPER(name,", 560, {"UPPER(name,"}},
        {"1 +", 580, {"1 +"}},
        {"", 580, {""}},
        {")", 580, {")"}},
        {"1 =< 2", 580, {"1 =< 2"}},
        {"1 != 2", 575, {"1 != 2"}},
        {"-a", 575, {"-a"}},
        {"'it''s'", 575, {"'it''s'"}},
        {"name name", 575, {"name name"}},
        {"'abc", 590, {"'abc"}},
        {"\"abc'", 590, {"\"abc'"}},
        {"name + 5", 550, {"Expression:", "name + 5", "", "Function:", "+"}},
        {".T. < .F.", 550, {"Expression:", ".T. < .F.", "", "Function:", "<"}},
        {".T. >= .F.", 550, {"Expression:", ".T. >= .F.", "", "Function:", ">="}},
        {"1.AND.active", 550, {"Expression:", "1.AND.active", "", "Function:", ".AND."}},
        {".AND. active", 550, {"Expression:", ".AND. active", "", "Function:", ".AND."}},
        {"UPPER(price)", 550, {"Expression:", "UPPER(price)", "", "Function:", "UPPER"}},
        {"IIF(.T., hired, 'x')",
         550,
         {"Expression:", "IIF(.T., hired, 'x')", "", "Function:", "IIF"}},
        {"hired = '19900101'", 550, {"Expression:", "hired = '19900101'", "", "Function:", "="}},
        {"TENLETTERSX", 580, {"TENLETTERSX"}},
        {"notes", 580, {"notes"}},  // a memo field has no value in an expression
        {"UPPER(notes)", 580, {"UPPER(notes)"}},
    };
    for (const ErrorCase& c : cases) {
        auto r = compile_fails(c.text);
        // Exactly one report is expected, and the test must stop otherwise, since r[0] would not
        // exist for an empty list.
        ASSERT_EQ(r.size(), 1u) << c.text;
        EXPECT_EQ(r[0].code, c.code) << c.text;
        EXPECT_EQ(r[0].details, c.details) << c.text;
        EXPECT_EQ(error_state.last_error, c.code) << c.text;
    }
}

// Bytes of 128 and more are neither blanks nor name characters (the screen shows them in its
// own code page, so only the codes are compared).
TEST_F(ParseTest, HighBytesAreNoBlanks) {
    // Codes below the blank do count as blanks (\x01 and \x1f in the postfix cases). Where char is
    // signed, 0xB3 is -77, so a plain "not above ' '" comparison would skip it like those. The
    // codes show it is not skipped: 575 after a complete name, 580 where a value is due.
    const std::pair<const char*, int> cases[] = {
        {"name \xb3 name", 575}, {"\xb3", 580}, {"name\xa0", 575}, {"UPPER(\xff)", 580}};
    for (const auto& [text, code] : cases) {
        auto r = compile_fails(text);
        ASSERT_EQ(r.size(), 1u) << text;
        EXPECT_EQ(r[0].code, code) << text;
    }
}

TEST_F(ParseTest, UnknownFieldIsReportedTwice) {
    // The field lookup reports first and quotes the bare name; the parser then reports that it got
    // no value and quotes the whole text.
    auto r = compile_fails("nope + 1");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].code, 270);
    EXPECT_EQ(r[0].details, std::vector<std::string>{"nope"});
    EXPECT_EQ(r[1].code, 580);
    EXPECT_EQ(r[1].details, std::vector<std::string>{"nope + 1"});

    // With nothing selected the lookup fails before it looks at any field, so its report has
    // another code and names the call instead of the field.
    d4reselect(-1);
    r = compile_fails("NAME");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].code, 240);
    EXPECT_EQ(r[0].details, std::vector<std::string>{"When Calling 'f4ref()'"});
    EXPECT_EQ(r[1].code, 580);
}

// Builds additions nested to the right: nested_ones(3) is "1+(1+(1))", with one bracket fewer than
// ones. `ones` must be at least 1, because 0 would turn the count of closing brackets into a huge
// size_t.
std::string nested_ones(int ones) {
    std::string text;
    for (int i = 1; i < ones; ++i)
        text += "1+(";
    text += "1";
    text += std::string(size_t(ones - 1), ')');
    return text;
}

// 17 nested brackets hold 18 ones; with 18 or 19 brackets every one is pushed before the first
// addition, one too many for the type check.
TEST_F(ParseTest, TypeStackHoldsEighteenValues) {
    ASSERT_NE(compile(nested_ones(18)), nullptr);
    EXPECT_EQ(e4type(), 'N');
    for (int ones : {19, 20}) {
        const std::string text = nested_ones(ones);
        auto r = compile_fails(text);
        ASSERT_EQ(r.size(), 1u) << ones;
        EXPECT_EQ(r[0].code, 540) << ones;
        ASSERT_FALSE(r[0].details.empty()) << ones;
        // The texts are 73 and 77 characters long, so both really get cut at 70.
        EXPECT_EQ(r[0].details[0], text.substr(0, 70)) << ones;  // as wide as the window shows
    }
}

TEST_F(ParseTest, OperatorStackHoldsSixtyFourEntries) {
    // Brackets around a single 1 load the operator stack while the type stack holds one value,
    // which keeps the two limits apart although both report 540.
    const std::string ok = std::string(64, '(') + "1" + std::string(64, ')');
    ASSERT_NE(compile(ok), nullptr);
    const std::string deep = std::string(65, '(') + "1" + std::string(65, ')');
    auto r = compile_fails(deep);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, 540);
    // Function calls and .NOT. hold the stack too.
    std::string calls;
    // These 65 calls make a text of 459 characters, far below the program's size limit, so the 540
    // can come from the operator stack.
    for (int i = 0; i < 65; ++i)
        calls += "UPPER(";
    calls += "name" + std::string(65, ')');
    r = compile_fails(calls);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, 540);
}

// Texts this long fill the error window more than once: check the code alone.
TEST_F(ParseTest, ProgramFitsIn2872Bytes) {
    // Header 4 + text with its NUL + 2, push 4 + string, end 2: a string of 1428 bytes and one
    // blank after it make exactly 2872 bytes; a second blank leaves no room for the end code.
    const std::string string = "'" + std::string(1428, 'x') + "'";
    char* program = nullptr;
    // Counted out: 4 + (1430 + 1 + 1) + 2 + (4 + 1428) + 2 = 2872. The blank is stored with the
    // text but pushes nothing, so it adds one byte where a longer string would add two.
    ASSERT_EQ(e4parse((string + " ").c_str(), &program), 2872);
    u4free(program);
    compile_fails(string + "  ");
    EXPECT_EQ(error_state.last_error, 540);
    // Cleared so that the next check cannot pass on the 540 left from this one.
    error_state.last_error = 0;
    // One more x costs a byte in the text and one in the push, and the missing blank saves one:
    // 2873, again one too many.
    compile_fails("'" + std::string(1429, 'x') + "'");
    EXPECT_EQ(error_state.last_error, 540);
    error_state.last_error = 0;
    // Here the text alone is over the limit, before any value is pushed.
    compile_fails(std::string(4000, ' ') + "1");
    EXPECT_EQ(error_state.last_error, 540);
}

// Runs on the plain EngineTest and makes no d4init call of its own, so e4parse has to do the
// start-up itself.
TEST_F(EngineTest, CompilingStartsTheEngine) {
    char* program = nullptr;
    ASSERT_GT(e4parse("1 + 1", &program), 0);
    // "1 + 1" takes 6 bytes with its NUL, so this is the table number in the header.
    EXPECT_EQ(load_i16(program + 2 + 2 + 6), -1);  // no table selected
    ASSERT_NE(e4vary(program), nullptr);
    EXPECT_EQ(load_f64(expr_state.work), 2.0);
    u4free(program);
}

// Compiling allocates the program's block alone; evaluating allocates nothing.
TEST_F(ParseTest, OneAllocationPerCompilationNonePerEvaluation) {
    // Also sets the call counts back to zero, so what the fixture allocated is not counted below.
    os::clear_faults();
    char* program = compile("UPPER(name) + DTOS(hired) + STR(price * 2, 10, 2)");
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(os::calls(os::Op::alloc), 1);
    ASSERT_NE(e4key(program), nullptr);
    ASSERT_NE(e4eval(program), nullptr);
    EXPECT_EQ(os::calls(os::Op::alloc), 1);
}

// Runs inside EXPECT_EXIT, in a child process, so neither the injected fault nor the exit reaches
// the other tests. A compilation makes one allocation, so failing the first one hits the program's
// block.
void compile_without_memory() {
    os::inject(os::Op::alloc, 1, os::Fault::fail);
    char* program = nullptr;
    e4parse("NAME", &program);
}

TEST_F(ParseTest, NoMemoryForTheProgramStopsTheProgram) {
    EXPECT_EXIT(compile_without_memory(), ::testing::ExitedWithCode(1), "900");
}

// Two values and the end code: not one result.
void check_two_values() {
    char program[22] = {};
    program[0] = 7;
    program[10] = 7;
    program[20] = program[21] = char(-1);
    // The stop message quotes this text, and e4parse, which would otherwise supply it, is not
    // called here.
    expr_state.parse_text = "1 1";
    e4type_check(program);
}

TEST_F(ParseTest, BrokenProgramStopsTheTypeCheck) {
    EXPECT_EXIT(check_two_values(), ::testing::ExitedWithCode(1), "950.*\n.*e4type_check *\n *1 1");
}

}  // namespace
