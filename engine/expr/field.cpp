// Field references: a field of the selected table found by name once, then reached through
// its table's reference number and its position in the table's field order.
#include <cstring>

#include "engine/error/error.h"
#include "engine/expr/expr.h"
#include "engine/table/table.h"

namespace {

const FieldInfo* field_info(int16_t field, int16_t table) {
    if (table < 0) return nullptr;
    const TableSlot* t = d4slot(table);
    if (t == nullptr || field < 0 || field >= t->field_count) return nullptr;
    return &t->fields[field];
}

const FieldInfo* field_info(int32_t ref) {
    return field_info(int16_t(ref & 0xFFFF), int16_t(ref >> 16));
}

// The field named name in the selected table (cut at the first blank, at most 10 characters,
// any letter case): its reference, -1 when there is none, -2 for an empty name.
int32_t find_field(int16_t selected, const TableSlot* t, const char* name) {
    char cut[11];
    int len = 0;
    while (len < 10 && name[len] != '\0' && name[len] != ' ') {
        char c = name[len];
        cut[len++] = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    }
    cut[len] = '\0';
    if (len == 0) return -2;
    for (int16_t i = 0; i < t->field_count; ++i) {
        const char* fname = t->fields[i].name;
        if (std::memcmp(fname, cut, size_t(len)) != 0) continue;
        if (len == 10 || fname[len] == ' ' || fname[len] == '\0')
            return (int32_t(selected) << 16) | uint16_t(i);
    }
    return -1;
}

}  // namespace

int32_t f4ref(const char* name) {
    const int16_t selected = d4select(-1);
    const TableSlot* t = d4slot(selected);
    if (t == nullptr) {
        u4error(kErrNoDatabase, "When Calling 'f4ref()'");
        return -1;
    }
    int32_t ref = find_field(selected, t, name);
    if (ref == -2) {
        u4error(kErrUnknownField);
        return -1;
    }
    if (ref < 0) u4error(kErrUnknownField, name);
    return ref;
}

int32_t f4find(const char* name) {
    const int16_t selected = d4select(-1);
    const TableSlot* t = d4slot(selected);
    if (t == nullptr) return -1;
    int32_t ref = find_field(selected, t, name);
    return ref < 0 ? -1 : ref;
}

int16_t f4type(int16_t field, int16_t table) {
    const FieldInfo* f = field_info(field, table);
    return f == nullptr ? 0 : int16_t(static_cast<unsigned char>(f->type));
}

int16_t f4len(int32_t field_ref) {
    const FieldInfo* f = field_info(field_ref);
    return f == nullptr ? -1 : f->length;
}

int16_t f4decimals(int32_t field_ref) {
    const FieldInfo* f = field_info(field_ref);
    return f == nullptr ? -1 : f->decimals;
}

char* f4ptr(int16_t field, int16_t table) {
    if (table < 0) return nullptr;
    TableSlot* t = d4slot(table);
    if (t == nullptr || field < 0 || field >= t->field_count) return nullptr;
    return t->current_record + t->fields[field].offset;
}

int16_t f4true(int32_t field_ref) {
    const char* p = f4ptr(int16_t(field_ref & 0xFFFF), int16_t(field_ref >> 16));
    if (p == nullptr) return 0;
    const char c = *p;
    return (c == 'T' || c == 't' || c == 'Y' || c == 'y') ? 1 : 0;
}
