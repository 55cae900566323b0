// Keys of text fields joined with +, each perhaps a part of its field (SUBSTR with constant
// bounds, perhaps in UPPER) or a date field's text (DTOS): most keys are of this shape. Each
// part goes straight from the record to its place in the work area, without the general
// loop's dispatch and copies; where a check of that loop would fail, the loop takes over.
#include <cstring>

#include "engine/expr/expr.h"
#include "engine/expr/operations.h"
#include "engine/expr/value_io.h"
#include "engine/table/table.h"

namespace {

constexpr int kMostParts = 8;

enum class PartKind : uint8_t { kField, kSubstr, kDtos };

// One part of the join, as read from the program. Left uninitialised until read: zeroing
// the array would cost more than a key of the other shapes takes to fail the match.
struct Part {
    PartKind kind;
    bool upper;
    int16_t field;
    int16_t table;
    double from, count;  // SUBSTR's bounds
};

// Reads one part at p: its end, or null where the program is of another shape there.
const char* read_part(const char* p, Part& part) {
    const int16_t push = load_i16(p);
    if (push != kPushCharField && push != kPushDateField) return nullptr;
    part.kind = PartKind::kField;
    part.upper = false;
    part.from = part.count = 0;
    part.field = load_i16(p + 2);
    part.table = load_i16(p + 4);
    p += 6;
    if (push == kPushDateField) {
        if (load_i16(p) != kDtosTextRow) return nullptr;
        part.kind = PartKind::kDtos;
        return p + 2;
    }
    if (load_i16(p) == kPushNum && load_i16(p + 10) == kPushNum && load_i16(p + 20) == kSubstrRow) {
        part.kind = PartKind::kSubstr;
        part.from = load_f64(p + 2);
        part.count = load_f64(p + 12);
        p += 22;
    }
    if (load_i16(p) == kUpperRow) {
        part.upper = true;
        p += 2;
    }
    return p;
}

}  // namespace

bool e4joined(const char* p, char** result) {
    if (const int16_t first = load_i16(p); first != kPushCharField && first != kPushDateField)
        return false;
    Part parts[kMostParts];
    int count = 0;
    for (;;) {
        if (count == kMostParts) return false;
        p = read_part(p, parts[count]);
        if (p == nullptr) return false;
        ++count;
        if (count > 1) {
            if (load_i16(p) != kConcatRow) return false;
            p += 2;
        }
        if (load_i16(p) == kEndCode) break;
    }
    ExprState& st = expr_state;
    const int32_t room = st.work_size;
    int32_t used = 0;  // the bytes of the parts so far
    const TableSlot* t = nullptr;
    int16_t table = -1;
    for (int i = 0; i < count; ++i) {
        const Part& part = parts[i];
        if (t == nullptr || part.table != table) {
            t = d4slot(part.table);
            table = part.table;
        }
        // A table closed since the compilation is the general loop's to report.
        if (t == nullptr || part.field < 0 || part.field >= t->field_count) return false;
        const FieldInfo& f = t->fields[part.field];
        const int32_t length = f.length < 0 ? 0 : f.length;
        const char* bytes = t->current_record + f.offset;
        char* to = st.work + used;
        // Each room check of the general loop, on the bytes it would hold there.
        if (room - used < length) return false;
        switch (part.kind) {
            case PartKind::kDtos: {
                if (room - used < 8) return false;
                if (length >= 8) {
                    // Its NULs become blanks, eight bytes at once: 0x80 marks each NUL byte.
                    constexpr uint64_t kHigh = 0x8080808080808080u;
                    uint64_t w;
                    std::memcpy(&w, bytes, 8);
                    const uint64_t nul = ~(((w & ~kHigh) + ~kHigh) | w | ~kHigh);
                    w |= nul >> 2;  // 0x80 >> 2 is the blank, 0x20
                    std::memcpy(to, &w, 8);
                } else {
                    for (int32_t k = 0; k < 8; ++k)
                        to[k] = k < length && bytes[k] != '\0' ? bytes[k] : ' ';
                }
                used += 8;
                break;
            }
            case PartKind::kSubstr: {
                if (room - used - length < 16) return false;  // the two bounds pushed
                int32_t start = 0, n = 0;
                e4substr_span(part.from, part.count, length, &start, &n);
                if (part.upper && room - used < n + 1) return false;
                // A start past the field takes nothing, and no address beyond the record.
                if (n > 0 && part.upper)
                    e4upper_copy(to, bytes + start, size_t(n));
                else if (n > 0)
                    std::memcpy(to, bytes + start, size_t(n));
                used += n;
                break;
            }
            case PartKind::kField: {
                if (part.upper && room - used < length + 1) return false;
                if (part.upper)
                    e4upper_copy(to, bytes, size_t(length));
                else
                    std::memcpy(to, bytes, size_t(length));
                used += length;
                break;
            }
        }
    }
    if (room - used < 1) return false;
    st.free_bytes = int16_t(room - used);
    st.result_type = kTypeChar;
    st.result_len = int16_t(used);
    st.work[used] = '\0';
    *result = st.work;
    return true;
}
