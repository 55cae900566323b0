// The evaluator: a stack machine over the postfix program whose values lie back to back in
// the work area, so that operations work in place and allocate nothing.
#include <cstring>

#include "engine/error/error.h"
#include "engine/expr/expr.h"
#include "engine/expr/operations.h"
#include "engine/expr/value_io.h"
#include "engine/table/table.h"

namespace {

constexpr int kValueEntries = 18;

char* overflow() {
    u4error(kErrOverflow, expr_state.expr_text);
    return nullptr;
}

int16_t no_room() {
    overflow();
    return -1;
}

[[noreturn]] void inconsistent() {
    u4fatal(kErrOverwritten, "e4vary", expr_state.expr_text);
}

// The table of the last field pushed in one evaluation: the fields of a program are nearly
// always of one table, and nothing that an evaluation does opens or closes a table.
struct LastTable {
    int16_t reference = -1;
    const TableSlot* slot = nullptr;
};

const TableSlot* table_of(LastTable& last, int16_t reference) {
    if (reference != last.reference || last.slot == nullptr) {
        last.slot = d4slot(reference);
        last.reference = reference;
    }
    return last.slot;
}

// Pushes a field's value at next; the length pushed, or -1 after an error report.
int16_t push_field(int16_t code, const char* operand, char* next, LastTable& last) {
    const int16_t field = load_i16(operand);
    const TableSlot* t = table_of(last, load_i16(operand + 2));
    if (t == nullptr || field < 0 || field >= t->field_count) {
        // The table was closed after the compilation.
        u4error(kErrExprDatabase, expr_state.expr_text);
        return -1;
    }
    const FieldInfo& f = t->fields[field];
    const char* bytes = t->current_record + f.offset;
    ExprState& st = expr_state;
    switch (code) {
        case kPushLogField: {
            if (st.free_bytes < 2) return no_room();
            const char c = bytes[0];
            store_i16(next, (c == 'T' || c == 't' || c == 'Y' || c == 'y') ? 1 : 0);
            return 2;
        }
        case kPushDayField: {
            if (st.free_bytes < 8) return no_room();
            char text[9] = {};
            std::memcpy(text, bytes, size_t(f.length < 8 ? (f.length < 0 ? 0 : f.length) : 8));
            double day = c3blank_day;
            // A date field that holds no valid date counts as the blank date.
            if (c3dbf_dt(text, &day) == -1) day = c3blank_day;
            store_f64(next, day);
            return 8;
        }
        case kPushNumField: {
            if (st.free_bytes < 8) return no_room();
            store_f64(next, *c3atod(bytes, f.length));
            return 8;
        }
        default: {  // the stored bytes: character, date text, numeric text
            const int16_t len = f.length < 0 ? 0 : f.length;
            if (st.free_bytes < len) return no_room();
            std::memcpy(next, bytes, size_t(len));
            if (code == kPushNumTextField && f.decimals > 0) {
                const int dot = len - f.decimals - 1;
                if (dot >= 0) next[dot] = '.';
            }
            return len;
        }
    }
}

// A program of one character field, or of UPPER of one, as most keys are: the steps that the
// loop in e4vary takes for it, with its checks and reports, without the dispatch, and the
// field copied and raised in one pass. False for any other program.
bool lone_field(const char* p, char** result) {
    if (load_i16(p) != kPushCharField) return false;
    const int16_t after = load_i16(p + 6);
    const bool upper = after != kEndCode;
    if (upper && (after != kUpperRow || load_i16(p + 8) != kEndCode)) return false;
    *result = nullptr;
    ExprState& st = expr_state;
    const int16_t field = load_i16(p + 2);
    const TableSlot* t = d4slot(load_i16(p + 4));
    if (t == nullptr || field < 0 || field >= t->field_count) {
        u4error(kErrExprDatabase, st.expr_text);
        return true;
    }
    const FieldInfo& f = t->fields[field];
    ExprValue v{st.work, e4functions[kPushCharField].result_type,
                int16_t(f.length < 0 ? 0 : f.length)};
    if (st.free_bytes < v.len) {
        overflow();
        return true;
    }
    const char* bytes = t->current_record + f.offset;
    if (upper && st.free_bytes >= int16_t(v.len + 1)) {
        // What e4upper does once its room check has passed.
        e4upper_copy(v.pos, bytes, size_t(v.len));
        v.type = kTypeChar;
    } else {
        std::memcpy(v.pos, bytes, size_t(v.len));
        if (upper) {
            e4upper(&v);  // no room for its NUL: reported there
            if (v.len < 0) return true;
        }
    }
    st.free_bytes = int16_t(st.free_bytes - v.len);
    st.result_type = v.type;
    st.result_len = v.len;
    if (st.free_bytes < 1) {
        overflow();
        return true;
    }
    st.work[v.len] = '\0';
    *result = st.work;
    return true;
}

}  // namespace

char* e4vary(char* program) {
    ExprState& st = expr_state;
    const char* p = program + 2;
    const int16_t text_len = load_i16(p);
    p += 2;
    st.expr_text = p;
    p += text_len;
    st.expr_table = load_i16(p);
    p += 2;
    st.free_bytes = st.work_size;
    // The common shapes of keys first; the test of the first instruction stays here, so that
    // a program of another shape pays no call for it.
    if (const int16_t first = load_i16(p); first == kPushCharField || first == kPushDateField) {
        if (char* result; lone_field(p, &result) || e4joined(p, &result)) return result;
    }

    ExprValue stack[kValueEntries + 1];
    LastTable last;
    int depth = 0;
    int16_t top_len = 0;  // the length of the topmost value
    char* next = st.work;
    for (;;) {
        if (depth > kValueEntries) return overflow();
        const int16_t code = load_i16(p);
        p += 2;
        if (code > kPushNum) {
            if (code >= kFunctionRows - 1) inconsistent();
            const ExprFunction& f = e4functions[code];
            const int count = f.param_count;
            ExprValue* first;
            if (count == 0) {
                first = &stack[depth++];
                *first = ExprValue{next, f.result_type, 0};
            } else {
                if (depth < count) inconsistent();
                depth -= count;
                first = &stack[depth++];
                for (int i = 0; i < count; ++i)
                    st.free_bytes = int16_t(st.free_bytes + first[i].len);
            }
            f.operation(first);
            top_len = first->len;
            if (top_len < 0) return nullptr;
            st.free_bytes = int16_t(st.free_bytes - top_len);
            next = first->pos + top_len;
            continue;
        }
        if (code == kEndCode) {
            if (depth != 1) inconsistent();
            // The length comes from a register: the operation has just stored the type beside it.
            st.result_type = stack[0].type;
            st.result_len = top_len;
            if (st.work_size - st.free_bytes != st.result_len)
                u4fatal(kErrOverwritten, "e4vary: Return Length Discrepency");
            if (st.free_bytes < 1) return overflow();
            st.work[st.result_len] = '\0';
            return st.work;
        }
        ExprValue& v = stack[depth];
        v.pos = next;
        if (code < 0) inconsistent();
        v.type = e4functions[code].result_type;
        if (code == kPushChar) {
            const int16_t len = load_i16(p);
            if (st.free_bytes < len) return overflow();
            std::memcpy(next, p + 2, size_t(len));
            p += 2 + len;
            v.len = len;
        } else if (code == kPushNum) {
            if (st.free_bytes < 8) return overflow();
            std::memcpy(next, p, 8);
            p += 8;
            v.len = 8;
        } else {
            v.len = push_field(code, p, next, last);
            if (v.len < 0) return nullptr;
            p += 4;
        }
        top_len = v.len;
        st.free_bytes = int16_t(st.free_bytes - top_len);
        next += top_len;
        ++depth;
    }
}

int16_t e4type() {
    return expr_state.result_type;
}

int16_t e4len() {
    return expr_state.result_len;
}

int16_t e4room(ExprValue* value, int16_t bytes) {
    if (expr_state.free_bytes >= bytes) return 0;
    value->len = -1;
    u4error(kErrOverflow, expr_state.expr_text);
    return -1;
}
