// The expression parser: one left-to-right pass of operator-precedence parsing that writes a
// postfix program into the work area, then the type check and a copy into a block of its own.
#include <cstring>

#include "engine/core/core.h"
#include "engine/core/limits.h"
#include "engine/error/error.h"
#include "engine/expr/expr.h"
#include "engine/expr/value_io.h"
#include "engine/file/file.h"
#include "engine/table/table.h"

namespace {

// Both values are negative while table rows are 0 or more, so the loops in parse_level that pop
// while top >= 0 stop at either.
constexpr int16_t kMarker = -3;      // an open bracket, argument list or ".NOT." operand
constexpr int16_t kStackEmpty = -2;  // the top of an empty operator stack
// At two bytes each, 64 entries fill exactly the 128 bytes that e4parse holds back from the
// capacity; the two sizes must change together.
constexpr int16_t kStackEntries = 64;

// Row ranges of e4functions that bound each e4lookup call to the kind of word that may stand at
// that point. They must follow the table when its rows move.
constexpr int16_t kFirstConstant = 8, kLastConstant = 12;
constexpr int16_t kFirstOperator = 13, kLastOperator = 48;
constexpr int16_t kFirstFunction = 49;
constexpr int16_t kNotRow = 12;
constexpr int16_t kFieldNameMax = 10;
constexpr size_t kTableNameMax = u4name_max;

// The parse position, program and operator stack are shared by all functions here, so one parse
// must end before another begins.
ExprState& st = expr_state;

bool is_blank(char c) {
    // NUL is left out, so skip_blanks stops at the end of the text; tabs and line breaks count as
    // blanks.
    return c >= 1 && c <= 32;
}
// Names end where the characters of file names do.
bool is_name_char(char c) {
    return u4name_char(c) != 0;
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
void skip_blanks() {
    while (is_blank(*st.parse_pos))
        ++st.parse_pos;
}
// Reports the error and returns -1, so callers can return its result directly; callers further up
// pass the -1 on without a second report.
int16_t fail(int16_t code) {
    u4error(code, st.parse_text);
    return -1;
}

// The program grows from the start of the work area up to the capacity.
int16_t emit(const void* bytes, size_t count) {
    // Added as size_t, the sum cannot wrap as int16_t would. The test comes before the copy
    // because the operator stack starts right at the capacity.
    if (size_t(st.written) + count > size_t(st.capacity)) return fail(kErrOverflow);
    std::memcpy(st.work + st.written, bytes, count);
    st.written = int16_t(size_t(st.written) + count);
    return 0;
}
int16_t emit_code(int16_t code) {
    return emit(&code, sizeof code);
}
int16_t emit_number(double value) {
    if (emit_code(kPushNum) < 0) return -1;
    return emit(&value, sizeof value);
}

// The operator stack lives in the last 128 bytes of the work area.
char* stack_slot(int16_t i) {
    return st.work + st.capacity + 2 * i;
}
int16_t push_op(int16_t entry) {
    if (st.op_depth >= kStackEntries) return fail(kErrOverflow);
    store_i16(stack_slot(st.op_depth++), entry);
    return 0;
}
int16_t top_op() {
    return st.op_depth == 0 ? kStackEmpty : load_i16(stack_slot(int16_t(st.op_depth - 1)));
}
void pop_op() {
    if (st.op_depth > 0) --st.op_depth;
}

bool starts_with_nocase(const char* text, const char* word) {
    for (; *word != '\0'; ++text, ++word) {
        // The word must be given in upper case. A NUL in the text differs from every remaining
        // letter of the word, so the loop does not read past the end.
        char c = *text;
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c != *word) return false;
    }
    return true;
}

int16_t parse_level();

// A number: its first byte and the run of digits and "." after it, read by the conversion.
int16_t parse_number() {
    const char* start = st.parse_pos;
    // The first byte is taken unseen, since it may be a sign or a dot; parse_operand has already
    // checked it.
    const char* end = start + 1;
    while (is_digit(*end) || *end == '.')
        ++end;
    const double value = *c3atod(start, int16_t(end - start > 49 ? 49 : end - start));
    if (emit_number(value) < 0) return -1;
    st.parse_pos = end;
    // In "1.AND.x" the dot belongs to the operator.
    const char* last = end - 1;
    if (starts_with_nocase(last, ".AND.") || starts_with_nocase(last, ".OR.") ||
        starts_with_nocase(last, ".NOT."))
        st.parse_pos = last;
    return 0;
}

int16_t parse_string() {
    // The string runs to the next quote of the same kind, so the other kind may stand inside it;
    // there is no escape.
    const char quote = *st.parse_pos;
    const char* start = st.parse_pos + 1;
    const char* end = start;
    while (*end != quote && *end != '\0')
        ++end;
    if (*end == '\0') return fail(kErrUnterminated);
    const size_t len = size_t(end - start);
    // Tested before the cast below: the capacity is an int16_t, so a length that passes also fits
    // the two-byte length field.
    if (len > size_t(st.capacity)) return fail(kErrOverflow);
    if (emit_code(kPushChar) < 0 || emit_code(int16_t(len)) < 0 || emit(start, len) < 0) return -1;
    st.parse_pos = end + 1;
    return 0;
}

int16_t parse_function() {
    const char* name = st.parse_pos;
    const char* end = name;
    while (is_name_char(*end))
        ++end;
    const size_t len = size_t(end - name);
    const int16_t row =
        e4lookup(name, int16_t(len > 19 ? 19 : len), kFirstFunction, kFunctionRows - 1);
    if (row < 0) return fail(kErrUnknownFunction);
    st.parse_pos = end;
    skip_blanks();
    // parse_operand calls this only after seeing "(" behind the name and blanks, so the step
    // cannot pass the end of the text.
    ++st.parse_pos;  // the "("
    // The marker keeps operators inside the arguments from popping those that wait outside the
    // call.
    if (push_op(kMarker) < 0) return -1;

    int16_t count = 0;
    for (;;) {
        if (*st.parse_pos == '\0') return fail(kErrRightBracket);
        if (*st.parse_pos == ')') break;
        if (parse_level() < 0) return -1;
        ++count;
        skip_blanks();
        if (*st.parse_pos == ')') break;
        if (*st.parse_pos != ',') return fail(kErrExprComma);
        ++st.parse_pos;
    }
    ++st.parse_pos;
    pop_op();

    const ExprFunction& f = e4functions[row];
    if (count != f.param_count) {
        // The arguments are already in the program in order, so defaults can simply be appended:
        // STR(x) becomes STR(x, 10, 0).
        if (std::strcmp(f.name, "STR") == 0) {
            if (count == 1) {
                if (emit_number(10.0) < 0) return -1;
                ++count;
            }
            if (count == 2) {
                if (emit_number(0.0) < 0) return -1;
                ++count;
            }
        } else if (std::strcmp(f.name, "SUBSTR") == 0 && count == 2) {
            // A count no text length exceeds, which e4substr_span cuts to the rest: SUBSTR(t, 3)
            // of a 10-byte text starts at 2 and takes 8 bytes.
            if (emit_number(32767.0) < 0) return -1;
            ++count;
        }
    }
    if (count != f.param_count) {
        u4error(kErrParamCount, "Expression", st.parse_text, "Function", f.name);
        return -1;
    }
    return emit_code(row);
}

// A field name, perhaps after "table->"; the selected table is the same afterwards. Kept out
// of the recursive operand parse, whose frames would otherwise all hold the name buffer.
[[gnu::noinline]] int16_t parse_field(const char* ident, const char* ident_end) {
    const char* name = ident;
    const char* name_end = ident_end;
    int32_t ref = -1;
    {
        // Holds the selection only for this block, so every return inside it also puts the
        // selection back.
        const D4KeepSelection keep;
        if (ident_end[0] == '-' && ident_end[1] == '>') {
            const size_t len = size_t(ident_end - ident);
            int16_t table = -1;
            // Leaves a byte for the NUL; a longer name keeps table at -1 and is reported like an
            // unknown table.
            if (len < kTableNameMax) {
                char table_name[kTableNameMax];
                std::memcpy(table_name, ident, len);
                table_name[len] = '\0';
                table = d4lookup(table_name);
            }
            if (table < 0) return fail(kErrExprDatabase);
            d4select(table);
            name = ident_end + 2;
            name_end = name;
            while (is_name_char(*name_end))
                ++name_end;
        }

        const size_t len = size_t(name_end - name);
        if (len > size_t(kFieldNameMax)) return fail(kErrUnknownValue);
        char field_name[kFieldNameMax + 1];
        std::memcpy(field_name, name, len);
        field_name[len] = '\0';
        ref = f4ref(field_name);
        if (ref < 0) return fail(kErrUnknownValue);
    }

    // The reference holds the table in its high 16 bits and the field in the low 16: 131077 is
    // table 2, field 5.
    const int16_t field = int16_t(ref & 0xFFFF), table = int16_t(ref >> 16);
    int16_t push = -1;
    switch (f4type(field, table)) {
        case 'C':
            push = kPushCharField;
            break;
        case 'L':
            push = kPushLogField;
            break;
        case 'D':
            push = kPushDateField;
            break;
        case 'N':
        case 'F':
            push = kPushNumTextField;
            break;
        default:
            return fail(kErrUnknownValue);  // a memo or other field that has no value here
    }
    st.parse_pos = name_end;
    // The order is fixed: e4record_only looks for the table two bytes after the field number, and
    // e4type_check skips the pair as four bytes.
    if (emit_code(push) < 0 || emit_code(field) < 0 || emit_code(table) < 0) return -1;
    return 0;
}

int16_t parse_operand() {
    skip_blanks();
    const char c = *st.parse_pos;
    if (c == '(') {
        ++st.parse_pos;
        if (push_op(kMarker) < 0 || parse_level() < 0) return -1;
        skip_blanks();
        if (*st.parse_pos++ != ')') return fail(kErrRightBracket);
        pop_op();
        return 0;
    }
    if (c == '.') {
        // A dot that starts no constant falls through to the number test, as in ".5".
        const int16_t row = e4lookup(st.parse_pos, 0, kFirstConstant, kLastConstant);
        if (row >= 0) {
            st.parse_pos += e4functions[row].name_len;
            if (row == kNotRow) {
                // The operand is a whole level, up to the next unmatched ")" or "," or the end:
                // ".NOT. a .AND. b" gives a, b, .AND., .NOT., so brackets are needed to negate a
                // alone.
                if (push_op(kMarker) < 0 || parse_level() < 0) return -1;
                pop_op();
            }
            return emit_code(row);
        }
    }
    // Must precede the name test, because digits and "." are name characters too.
    if (is_digit(c) || c == '+' || c == '-' || c == '.') return parse_number();
    if (c == '\'' || c == '"') return parse_string();
    if (is_name_char(c)) {
        const char* ident = st.parse_pos;
        const char* end = ident;
        while (is_name_char(*end))
            ++end;
        const char* after = end;
        while (is_blank(*after))
            ++after;
        if (*after == '(') return parse_function();
        return parse_field(ident, end);
    }
    return fail(kErrUnknownValue);
}

// One level: operands joined by operators, up to NUL, ")" or "," (which is not consumed).
int16_t parse_level() {
    for (;;) {
        if (parse_operand() < 0) return -1;
        skip_blanks();
        const char c = *st.parse_pos;
        if (c == '\0' || c == ')' || c == ',') {
            // Emits the operators still waiting in this level, last one first. The marker below
            // them stays for the caller that pushed it.
            for (int16_t top = top_op(); top >= 0; top = top_op()) {
                pop_op();
                if (emit_code(top) < 0) return -1;
            }
            return 0;
        }
        const int16_t row = e4lookup(st.parse_pos, 0, kFirstOperator, kLastOperator);
        if (row < 0) return fail(kErrUnknownOperator);
        st.parse_pos += e4functions[row].name_len;
        const int16_t priority = e4functions[row].priority;
        // Waiting operators of equal or higher priority go out first, so equal ones group to the
        // left: "a - b - c" becomes a b - c -, that is (a - b) - c.
        for (int16_t top = top_op(); top >= 0 && e4functions[top].priority >= priority;
             top = top_op()) {
            pop_op();
            if (emit_code(top) < 0) return -1;
        }
        if (push_op(row) < 0) return -1;
    }
}

}  // namespace

// Returns the program's length in bytes, or -1 with *program untouched. The block is allocated
// here and passes to the caller.
int16_t e4parse(const char* text, char** program) {
    // The work area exists once the engine has started.
    if (st.work == nullptr && (d4init() < 0 || st.work == nullptr)) return -1;
    st.parse_text = text;
    st.parse_pos = text;
    st.written = 0;
    st.capacity = int16_t(st.work_size - kExprStackBytes);
    st.op_depth = 0;

    const size_t text_len = std::strlen(text) + 1;
    if (text_len > size_t(st.capacity)) return fail(kErrOverflow);
    // The program opens with its own source text, NUL included, then the table number. For "A"
    // that is 2 + 2 + 2 + 2 = 8 bytes, which e4record_only steps over.
    if (emit_code(kPushChar) < 0 || emit_code(int16_t(text_len)) < 0 || emit(text, text_len) < 0)
        return -1;
    // With -1, d4select only tells which table is selected.
    if (emit_code(d4select(-1)) < 0) return -1;
    const int16_t header = st.written;

    st.op_depth = 0;
    if (parse_level() < 0) return -1;
    if (emit_code(kEndCode) < 0) return -1;
    // The check starts behind the header, whose text would otherwise count as a second value on
    // the type stack.
    if (e4type_check(st.work + header) < 0) return -1;

    // Only a checked program gets a block; the work area is written over by the next parse.
    char* block = static_cast<char*>(u4alloc(uint16_t(st.written)));
    if (block == nullptr) return -1;
    std::memcpy(block, st.work, size_t(st.written));
    *program = block;
    return st.written;
}
