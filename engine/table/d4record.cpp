// The saved copy of a table's current record, in the first half of its record buffer.
#include <cstring>

#include "engine/table/table.h"

void d4record_keep(int16_t table) {
    TableSlot* t = d4slot(table);
    if (t != nullptr) std::memcpy(t->record_buffer, t->current_record, size_t(t->record_length));
}

void d4record_restore(int16_t table) {
    TableSlot* t = d4slot(table);
    if (t != nullptr) std::memcpy(t->current_record, t->record_buffer, size_t(t->record_length));
}
