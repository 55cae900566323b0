// The index side of storing a record: the keys of the current record and of its stored copy,
// and a log of what a write did to each index, so that a refused or failed write can put every
// index back as it was.
#pragma once

#include <cstdint>

#include "engine/index/ntx_format.h"
#include "engine/table/table.h"

// A key copied out of the work area, kept while other keys are built.
struct KeyCopy {
    char bytes[kNtxMaxKeyLength + 1];
};

// The key of an index for the selected table's current record, or with stored set for the
// saved copy (the stored version of the record being rewritten). Null after a report.
const char* record_key(int16_t index, bool stored, KeyCopy* copy);

// After an index operation failed part of the way, the index's cached pages are written and
// dropped, so that the undo and later operations read the tree afresh: a page that could not be
// read must not stay in the cache as a page of the tree. Returns -1.
int16_t drop_pages_after_failure(int16_t index);

// What one write did to one index.
struct KeyChange {
    int16_t index;
    bool old_removed;  // the stored record's key was taken out
    bool new_added;    // the new key went in
};

// The changes of one write, in the order of the table's index walk. A few indexes fit inside;
// more take memory from the engine.
class KeyChanges {
  public:
    explicit KeyChanges(const TableSlot* table);
    ~KeyChanges();
    KeyChanges(const KeyChanges&) = delete;
    KeyChanges& operator=(const KeyChanges&) = delete;

    KeyChange* add(int16_t index);  // the next index's entry, all false
    // Undoes every change, newest first, for the record number: the new keys are removed and the
    // old keys go back (without asking a filter: they were in the index). Every index is tried;
    // 0, or -1 when a key could not be built or an index operation failed.
    int16_t undo(int32_t record_number);

  private:
    static constexpr int16_t kInline = 16;
    KeyChange inline_[kInline] = {};
    KeyChange* items_ = inline_;
    int16_t count_ = 0;
};

// The 10-character record number that write reports show.
struct RecordNumberText {
    char text[11];
};
RecordNumberText record_number_text(int32_t record_number);
