// Table layer: DBF tables, their records, locks, pack and close.
//
// What it holds: every open table is a TableSlot of the table pool, known by its reference
// number; one table is selected, and the operations without a table argument work on it. A
// slot owns its file, its canonical name, its FieldInfo array and its record buffer (the saved
// copy of the current record, the current record, a NUL). The file's layout is in
// dbf_format.h; nothing else here reads or writes file bytes by offset.
//
// Invariants:
// - The header is read once, at open (d4open.cpp), into the fields and the header copy (bytes
//   0 to 9). Afterwards only whole records, the end byte behind the last and header bytes 1 to
//   7 are written: the count once a pack has cut the file, date and count at close. A pack
//   that did not end (refused, failed, stopped) leaves the close nothing to write.
// - A pack first makes its journal durable beside the table (pack_journal.h): every move, the
//   cut and the count follow from it, so that the next exclusive open finishes a stopped pack
//   exactly. The journal goes only once the close has put the table and its indexes on the
//   disk, and the locks only after that.
// - The record count in the header copy is known only while this program holds the append lock
//   or the whole file; otherwise it is -1, and d4reccount measures the file.
// - A table's indexes are a list through the index pool that the slot heads; the index layer
//   keeps it through d4index_link and d4index_unlink. Every record write keeps every index of
//   the table in step or puts them all back (record_keys.h).
//
// Data flow of the tool: d4open_excl (open, lock the whole file, finish a stopped pack that its
// journal names), d4pack (lock the indexes, check that every index can be rebuilt, write the
// journal, move the kept records down through the work area, cut the file behind them, end it
// with the end byte and write the count, d4reindex), d4close_all (close the indexes, measure the
// count under the append lock, write the date and count, sync, remove the journal, unlock).
#pragma once

#include <cstdint>

#include "engine/table/dbf_format.h"

struct PackJournal;  // pack_journal.h

// One field of a table, from its descriptor.
struct FieldInfo {
    char name[11];     // descriptor bytes 0 to 10, as stored (NUL-padded)
    char type;         // descriptor byte 11: 'C', 'N', 'D', 'L', ...
    int16_t length;    // byte 16; bytes 16 and 17 as one 16-bit number for type 'C'
    int16_t decimals;  // byte 17; 0 for type 'C'
    int16_t offset;    // position of the field's first byte in the record; the first is at 1
};

// One open table, an element of the table pool.
struct TableSlot {
    int16_t next, prev;              // links of the table list
    char* file_name;                 // canonical name, whole (owned by the slot)
    int16_t file_handle;             // the open file
    int32_t locked_record;           // record whose lock byte is held, 0 for none
    int16_t lock_state;              // -1 no table lock, 0 the append lock, 1 the whole file
    int32_t record_number;           // the current record; 0 or less: not a stored record
    int16_t record_length;           // bytes per record, deletion flag included
    char* record_buffer;             // saved copy, current record, one NUL (2 * length + 1 bytes)
    char* current_record;            // the second part of the record buffer
    int16_t changed;                 // non-zero when the current record must still be written
    int16_t field_count;             // number of fields
    FieldInfo* fields;               // field_count entries (owned by the slot)
    int16_t index_list;              // the table's most recently opened index, -1 for none
    int16_t selected_index;          // the table's selected index, -1 for none
    uint8_t header[kDbfPrefixSize];  // header bytes 0 to 9; the record count set to -1
    // The record length that header bytes 10 and 11 give (0 when the header is shorter): what
    // other programs step through the records by.
    int32_t stored_record_length;
    // The journal of this table's pack while it is open (owned), null for none.
    PackJournal* journal;
    // Non-zero from the start of a pack until it succeeds: the close then writes nothing into
    // the table and leaves its journal for the next run.
    int16_t pack_pending;
};

// The header copy's fields: version, date of last update (3 bytes), record count (int32,
// -1 while it must be measured from the file), header length (uint16).
int32_t d4header_count(const TableSlot* table);
void d4set_header_count(TableSlot* table, int32_t count);
uint16_t d4header_length(const TableSlot* table);

// Engine-wide state of the table layer.
struct TableState {
    char* pool = nullptr;   // HandlePool of TableSlot
    int16_t list = -1;      // the most recently opened table, -1 for none
    int16_t selected = -1;  // the selected table, -1 for none
};
extern TableState table_state;
int16_t table_start();  // creates the table pool
// Closes the open tables' files and frees what they own, writing nothing.
void table_reset();

// The slot of an open table by reference number, or null when n is not an open table.
// Valid until the next allocation from the table pool.
TableSlot* d4slot(int16_t n);

// Opening, finding and selecting tables.
int16_t d4open(const char* name);
int16_t d4open_excl(const char* name);  // also locks the whole file, waiting
int16_t d4lookup(const char* name);
int16_t d4select(int16_t n);  // returns the previous selection; -1 just asks
TableSlot* d4current();       // the selected table, or null
const char* d4name();         // the selected table's canonical name ("" for none)
int32_t d4reccount();         // records of the selected table, or -1
int16_t d4reclen();           // record length of the selected table, or -1
// Puts back a selection that d4select answered, also none (-1), which d4select cannot select.
void d4reselect(int16_t previous);
// Keeps the selection of its making and puts it back when it leaves scope, also none: for
// code that selects another table for a while.
class D4KeepSelection {
  public:
    D4KeepSelection() : previous_(d4select(-1)) {}
    ~D4KeepSelection() { d4reselect(previous_); }
    D4KeepSelection(const D4KeepSelection&) = delete;
    D4KeepSelection& operator=(const D4KeepSelection&) = delete;
    int16_t previous() const { return previous_; }

  private:
    int16_t previous_;
};

// The open tables, newest first: the first, then each one's next; -1 ends the walk.
int16_t d4table_first();
int16_t d4table_next(int16_t table);
int16_t d4table_count();

// What the index layer keeps on a table. A table's indexes are a list through the index pool,
// newest first; the table holds its newest index and its selected one (-1 for none, and for a
// number that is not an open table).
int16_t d4index_newest(int16_t table);
int16_t d4index_selected(int16_t table);
void d4index_select(int16_t table, int16_t index);
// An index linked after the table's newest becomes its newest and selected index.
void d4index_link(int16_t table, int16_t index);
// An index leaves the table: the list starts at neighbour when it started at the index, and a
// selection of the index is cleared.
void d4index_unlink(int16_t table, int16_t index, int16_t neighbour);

// Keeps a copy of the table's current record beside it, and puts that copy back (for an
// evaluation on another record that must leave the current one as it was).
void d4record_keep(int16_t table);
void d4record_restore(int16_t table);

// Locks of the selected table: which -1 the whole file, 0 the append lock, r > 0 record r.
int16_t d4lock(int32_t which, int16_t wait);
int16_t d4unlock(int32_t which);
int16_t d4locked(int32_t which);
int16_t d4lock_all(int16_t wait, int16_t release_pages);
// d4lock/d4unlock/d4locked: the whole file (for d4unlock every lock held), the append lock.
inline constexpr int32_t kLockWholeFile = -1;
inline constexpr int32_t kLockAppend = 0;
// d4lock_all's release_pages: drop the indexes' cached pages once locked, or keep them.
inline constexpr int16_t kReleasePages = 1;
inline constexpr int16_t kKeepPages = 0;

// The current record.
int16_t d4position(int32_t record);
void d4blank();
int16_t d4go(int32_t record);
int16_t d4read(int32_t record);
int32_t d4recno();
int16_t d4changed(TableSlot* table);
int16_t d4flush(int16_t n);  // n -1: every open table

// Storing the current record: over record r (r <= 0 appends), or as a new last record. 0, -3
// when a unique index refused the key (error 340; every index as before, nothing written), or
// another negative value on failure.
int16_t d4write(int32_t record);
int16_t d4append();
int16_t d4append_blank();  // stores a pending change, then appends a blank record

// Pack, rebuild, close.
int16_t d4pack();
// Whether a stopped pack of the selected table waits to be finished: 1 when its journal is
// there (the journal's name in name, when given, of u4name_size + 8 bytes), else 0.
int16_t d4pack_stopped(char* name = nullptr);
// The record count that the selected table's header states on the disk now (unsigned), or -1
// when it cannot be read.
int64_t d4stored_count();
// Rebuilds every index of the selected table for the pack: they stay locked until the close.
int16_t d4reindex();
// Before a pack moves a record: 0 when every index of the selected table can be rebuilt
// (memory held for it where needed), else -1 after the rebuild's report. A pack that then
// fails before its rebuild gives the memory back with d4reindex_abandon.
int16_t d4reindex_possible();
void d4reindex_abandon();
// The keys of the first index built from the kept records as the pack moves them (for count
// records, the pack's work area outside the arena), so that d4reindex reads the table only for
// the others: true when they are collected, with d4reindex_keys_take to be given every kept
// record in order; false when the rebuild reads the table as ever. Nothing is reported; what
// fails is dropped, and d4reindex_abandon drops it too. d4reindex_keys_live: anything held.
// d4reindex_keys_take_beside takes the leading records of those given as far as that touches
// nothing but the collection's own memory, so that it may run on a helper thread while the
// caller leaves the collection alone and keeps the records as they are: the records taken; the
// caller gives the rest to d4reindex_keys_take.
bool d4reindex_keys_begin(int32_t count);
void d4reindex_keys_take(const char* records, int32_t count, int32_t first_number);
int32_t d4reindex_keys_take_beside(const char* records, int32_t count, int32_t first_number);
bool d4reindex_keys_live();
// Tells, as warning notices, what the pack and the close will mend in the selected table's
// file: a record cut off at its end (the pack drops the bytes after the last whole record and
// its end byte) and a header count that is not the number of whole records the file holds (the
// close writes the true count). Changes nothing; 0, or -1 after the report of a failed read.
int16_t d4tell_damage();
int16_t d4close();
int16_t d4close_all();
