// The indexes that a table keeps: its newest index, which heads their list, and its selected one.
#include "engine/table/table.h"

int16_t d4index_newest(int16_t table) {
    const TableSlot* t = d4slot(table);
    return t == nullptr ? int16_t(-1) : t->index_list;
}

int16_t d4index_selected(int16_t table) {
    const TableSlot* t = d4slot(table);
    return t == nullptr ? int16_t(-1) : t->selected_index;
}

void d4index_select(int16_t table, int16_t index) {
    if (TableSlot* t = d4slot(table)) t->selected_index = index;
}

void d4index_link(int16_t table, int16_t index) {
    if (TableSlot* t = d4slot(table)) t->index_list = t->selected_index = index;
}

void d4index_unlink(int16_t table, int16_t index, int16_t neighbour) {
    TableSlot* t = d4slot(table);
    if (t == nullptr) return;
    if (t->index_list == index) t->index_list = neighbour;
    if (t->selected_index == index) t->selected_index = -1;
}
