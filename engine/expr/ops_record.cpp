// Functions of the expression's table (the one selected at compilation), never of the table
// selected now. An expression compiled without a selected table reads no table: its record
// is not deleted, and its record number and count are 0.
#include "engine/expr/operations.h"
#include "engine/expr/value_io.h"
#include "engine/table/table.h"

namespace {

const TableSlot* own_table() {
    return d4slot(expr_state.expr_table);
}

char deletion_flag() {
    const TableSlot* t = own_table();
    return t == nullptr ? kDbfPresent : t->current_record[0];
}

void set_number(ExprValue* v, double value) {
    store_f64(v->pos, value);
    v->type = kTypeNum;
    v->len = 8;
}

}  // namespace

void e4deleted(ExprValue* v) {
    if (e4room(v, 2) < 0) return;
    store_i16(v->pos, deletion_flag() == kDbfDeleted ? 1 : 0);
    v->type = kTypeLog;
    v->len = 2;
}

void e4del(ExprValue* v) {
    if (e4room(v, 2) < 0) return;
    v->pos[0] = deletion_flag();
    v->type = kTypeChar;
    v->len = 1;
}

void e4recno(ExprValue* v) {
    if (e4room(v, 8) < 0) return;
    const TableSlot* t = own_table();
    const int32_t r = t == nullptr || t->record_number < 1 ? 0 : t->record_number;
    set_number(v, double(r));
}

// The count as the table reports it when selected; the selection is the same afterwards.
void e4reccount(ExprValue* v) {
    if (e4room(v, 8) < 0) return;
    int32_t count = 0;
    if (own_table() != nullptr) {
        const D4KeepSelection keep;
        d4select(expr_state.expr_table);
        count = d4reccount();
        if (count < 0) {
            v->len = -1;  // reported by the table layer
            return;
        }
    }
    set_number(v, double(count));
}
