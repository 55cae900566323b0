// The function table: push instructions, logical constants, operators and functions, with
// their priorities and signatures. A compiled program stores row numbers of this table.
#include <cstddef>
#include <string_view>

#include "engine/expr/expr.h"
#include "engine/expr/operations.h"

namespace {

// Row and code are the same number, so a push forms a group of its own. The empty name keeps
// e4lookup from returning the row.
constexpr ExprFunction push(int16_t row, int16_t result) {
    return {row, 0, "", nullptr, 0, result, 0, {0, 0, 0}};
}

constexpr int16_t name_length(const char* name) {
    int16_t n = 0;
    while (name[n] != '\0')
        ++n;
    return n;
}

template <std::size_t K>
constexpr ExprFunction row(int16_t code, const char (&name)[K], ExprOperation op, int16_t priority,
                           int16_t result, int16_t count = 0, int16_t p0 = 0, int16_t p1 = 0,
                           int16_t p2 = 0) {
    // K counts the closing NUL, so "RECCOUNT" gives K = 9 and a name_len of 8. The limit keeps the
    // copy below within f.name.
    static_assert(K <= 12, "a name has at most 11 characters");
    ExprFunction f{code, name_length(name), {}, op, priority, result, count, {p0, p1, p2}};
    for (std::size_t i = 0; i < K; ++i)
        f.name[i] = name[i];
    return f;
}

// Letter case matters: d is a day number held as a double and D a date field's text. Swapping them
// in a row still compiles but changes which arguments e4match accepts.
constexpr int16_t C = kTypeChar, N = kTypeNum, n = kTypeNumText, L = kTypeLog, d = kTypeDay,
                  D = kTypeDate;

}  // namespace

// The row e4lookup returns is only where the choice begins: e4match walks down the rows of equal
// code to the first signature that takes the arguments and stores that row in the program. For +
// on two character fields it goes from row 26 to row 29. Order within a group therefore counts:
// DTOS lists D before d, because a date field's text also fits d and would otherwise have its push
// rewritten from 3 to 2.
constexpr ExprFunction e4functions[kFunctionRows] = {
    push(0, C),  // character field
    push(1, L),  // logical field
    push(2, d),  // date field as a day number
    push(3, D),  // date field as its text
    push(4, N),  // numeric field as a number
    push(5, n),  // numeric field as its text
    push(6, C),  // character constant
    push(7, N),  // numeric constant
    row(8, ".TRUE.", e4true, 0, L),
    row(8, ".T.", e4true, 0, L),
    row(10, ".FALSE.", e4false, 0, L),
    row(10, ".F.", e4false, 0, L),
    row(12, ".NOT.", e4not, 5, L, 1, L),
    row(17, "^", e4power, 9, N, 2, N, N),
    row(17, "**", e4power, 9, N, 2, N, N),
    row(19, "#", e4ne, 6, L, 2, C, C),
    row(19, "<>", e4ne, 6, L, 2, C, C),
    row(19, "<>", e4ne, 6, L, 2, N, N),
    row(19, "<>", e4ne, 6, L, 2, d, d),
    row(19, "<>", e4ne, 6, L, 2, L, L),
    row(21, ">=", e4ge, 6, L, 2, C, C),
    row(21, ">=", e4ge, 6, L, 2, N, N),
    row(21, ">=", e4ge, 6, L, 2, d, d),
    row(23, "<=", e4le, 6, L, 2, C, C),
    row(23, "<=", e4le, 6, L, 2, N, N),
    row(23, "<=", e4le, 6, L, 2, d, d),
    row(25, "+", e4add, 7, N, 2, N, N),
    row(25, "+", e4add, 7, d, 2, N, d),
    row(25, "+", e4add, 7, d, 2, d, N),
    row(25, "+", e4concat, 7, C, 2, C, C),
    row(30, "-", e4sub, 7, N, 2, N, N),
    row(30, "-", e4sub, 7, N, 2, d, d),
    row(30, "-", e4sub, 7, d, 2, d, N),
    row(30, "-", e4concat_trim, 7, C, 2, C, C),
    row(40, "*", e4mul, 8, N, 2, N, N),
    row(50, "/", e4div, 8, N, 2, N, N),
    row(70, "$", e4contain, 6, L, 2, C, C),
    row(80, "=", e4eq, 6, L, 2, C, C),
    row(80, "=", e4eq, 6, L, 2, N, N),
    row(80, "=", e4eq, 6, L, 2, d, d),
    row(80, "=", e4eq, 6, L, 2, L, L),
    row(100, ">", e4gt, 6, L, 2, C, C),
    row(100, ">", e4gt, 6, L, 2, N, N),
    row(100, ">", e4gt, 6, L, 2, d, d),
    row(110, "<", e4lt, 6, L, 2, C, C),
    row(110, "<", e4lt, 6, L, 2, N, N),
    row(110, "<", e4lt, 6, L, 2, d, d),
    row(150, ".OR.", e4or, 3, L, 2, L, L),
    row(160, ".AND.", e4and, 4, L, 2, L, L),
    row(170, "STOD", e4stod, 0, d, 1, C),
    row(175, "CTOD", e4ctod, 0, d, 1, C),
    row(180, "DTOS", e4dtos, 0, C, 1, D),
    row(180, "DTOS", e4dtos, 0, C, 1, d),
    row(185, "DTOC", e4dtoc, 0, C, 1, D),
    row(185, "DTOC", e4dtoc, 0, C, 1, d),
    row(190, "DATE", e4date, 0, d),
    row(194, "DAY", e4day, 0, N, 1, d),
    row(194, "DAY", e4day, 0, N, 1, D),
    row(196, "MONTH", e4month, 0, N, 1, d),
    row(196, "MONTH", e4month, 0, N, 1, D),
    row(198, "YEAR", e4year, 0, N, 1, d),
    row(198, "YEAR", e4year, 0, N, 1, D),
    row(200, "DELETED", e4deleted, 0, L),
    row(210, "DEL", e4del, 0, C),
    row(220, "IIF", e4iif, 0, C, 3, L, C, C),
    row(220, "IIF", e4iif, 0, N, 3, L, N, N),
    row(220, "IIF", e4iif, 0, L, 3, L, L, L),
    row(220, "IIF", e4iif, 0, d, 3, L, d, d),
    row(230, "RECCOUNT", e4reccount, 0, N),
    row(240, "RECNO", e4recno, 0, N),
    row(250, "STR", e4str, 0, C, 3, N, N, N),
    row(260, "SUBSTR", e4substr, 0, C, 3, C, N, N),
    row(270, "TIME", e4time, 0, C),
    row(280, "UPPER", e4upper, 0, C, 1, C),
    row(290, "VAL", e4val, 0, N, 1, C),
    row(-1, "", nullptr, 0, 0),
};

namespace {

// Tests the stored length as well as the text, since e4lookup compares by name_len.
constexpr bool is_named(int r, std::string_view name) {
    return std::string_view(e4functions[r].name) == name &&
           e4functions[r].name_len == int16_t(name.size());
}

// The rows and their order are part of every compiled program.
static_assert(sizeof(e4functions) / sizeof(e4functions[0]) == 76);
static_assert(e4functions[75].code == -1);
static_assert([] {
    // e4match turns push 5 into 4, or 3 into 2, by writing the push constant where a row number
    // stands, which works only while row and code agree.
    for (int r = 0; r < 8; ++r)
        if (e4functions[r].code != r || e4functions[r].operation != nullptr) return false;
    // A negative code here would end e4lookup's search before the later names.
    for (int r = 8; r < 75; ++r)
        if (e4functions[r].code < 8) return false;
    return true;
}());
// Rows that share a code are consecutive.
static_assert([] {
    // For row 29, s = 26 shares code 25, so row 28 must have it too. An overload of + placed after
    // row 74 would fail this check; e4match leaves a group at the first different code and would
    // not reach it.
    for (int r = 1; r < 76; ++r)
        for (int s = 0; s + 1 < r; ++s)
            if (e4functions[s].code == e4functions[r].code &&
                e4functions[r - 1].code != e4functions[r].code)
                return false;
    return true;
}());
// Longer operators stand before their one-character prefixes.
static_assert(is_named(12, ".NOT.") && is_named(13, "^") && is_named(14, "**") &&
              is_named(15, "#") && is_named(16, "<>") && is_named(20, ">=") && is_named(23, "<=") &&
              is_named(26, "+") && is_named(30, "-") && is_named(34, "*") && is_named(35, "/") &&
              is_named(36, "$") && is_named(37, "=") && is_named(41, ">") && is_named(44, "<") &&
              is_named(47, ".OR.") && is_named(48, ".AND."));
static_assert(is_named(49, "STOD") && is_named(55, "DATE") && is_named(62, "DELETED") &&
              is_named(63, "DEL") && is_named(64, "IIF") && is_named(68, "RECCOUNT") &&
              is_named(70, "STR") && is_named(71, "SUBSTR") && is_named(74, "VAL"));
static_assert(is_named(kSubstrRow, "SUBSTR") && e4functions[kSubstrRow].operation == e4substr);
// e4joined compares instructions with these row numbers directly, so inserting a row above them
// means changing the constants too. Rows 51 and 52 are both named DTOS, and the parameter type
// singles out row 51.
static_assert(is_named(kDtosTextRow, "DTOS") && e4functions[kDtosTextRow].param_types[0] == D);
static_assert(is_named(kConcatRow, "+") && e4functions[kConcatRow].operation == e4concat);
static_assert(is_named(kUpperRow, "UPPER") && e4functions[kUpperRow].operation == e4upper &&
              e4functions[kUpperRow + 1].code != e4functions[kUpperRow].code);
// One row stands for each level tested, so its overloads must be given the same priority by hand.
// Level 5, between .AND. and the comparisons, belongs to .NOT. in row 12.
static_assert(e4functions[13].priority == 9 && e4functions[34].priority == 8 &&
              e4functions[30].priority == 7 && e4functions[36].priority == 6 &&
              e4functions[48].priority == 4 && e4functions[47].priority == 3);

}  // namespace
