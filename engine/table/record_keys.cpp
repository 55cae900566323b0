// The index side of storing a record: keys of the current record and of the stored copy, and
// the undo of what a write did to the indexes.
#include "engine/table/record_keys.h"

#include <cstring>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/expr/convert.h"
#include "engine/index/index.h"

const char* record_key(int16_t index, bool stored, KeyCopy* copy) {
    TableSlot* t = d4current();
    char* current = t->current_record;
    // The key program reads the current record: for the stored record it reads the saved copy.
    if (stored) t->current_record = t->record_buffer;
    const char* key = i4key(index);
    t = d4current();
    t->current_record = current;
    if (key == nullptr) return nullptr;
    std::memcpy(copy->bytes, key, size_t(i4slot(index)->header.key_length) + 1);
    return copy->bytes;
}

int16_t drop_pages_after_failure(int16_t index) {
    b4free_all(index);  // a failed write here has been reported; the failure stands either way
    return -1;
}

KeyChanges::KeyChanges(const TableSlot* table) {
    int32_t n = 0;
    for (int16_t i = table->index_list; i >= 0; i = i4next(i))
        ++n;
    if (n <= kInline) return;
    const int32_t bytes = n * int32_t(sizeof(KeyChange));
    if (bytes > UINT16_MAX) u4fatal(kErrMemory);
    items_ = static_cast<KeyChange*>(u4alloc(uint16_t(bytes)));
}

KeyChanges::~KeyChanges() {
    if (items_ != inline_) u4free(items_);
}

KeyChange* KeyChanges::add(int16_t index) {
    KeyChange* c = &items_[count_++];
    *c = KeyChange{index, false, false};
    return c;
}

int16_t KeyChanges::undo(int32_t record_number) {
    int16_t rc = 0;
    KeyCopy key;
    for (int16_t k = int16_t(count_ - 1); k >= 0; --k) {
        const KeyChange& c = items_[k];
        // After a failure part of the way the key may already be where the undo wants it: a
        // missing new key (1) or an old key still there (2) is what the undo is after.
        if (c.new_added) {
            if (record_key(c.index, false, &key) == nullptr) {
                rc = -1;
            } else if (i4remove(c.index, key.bytes, record_number) < 0) {
                rc = drop_pages_after_failure(c.index);
            }
        }
        if (c.old_removed) {
            if (record_key(c.index, true, &key) == nullptr) {
                rc = -1;
            } else {
                const int16_t added = i4add_key(c.index, key.bytes, record_number);
                if (added < 0) rc = drop_pages_after_failure(c.index);
                if (added > 0 && added != 2) rc = -1;
            }
        }
    }
    count_ = 0;
    return rc;
}

RecordNumberText record_number_text(int32_t record_number) {
    RecordNumberText r;
    c3ltoa(record_number, r.text, 10);
    r.text[10] = '\0';
    return r;
}
