// The pack's journal and its moves: what the pack (d4pack.cpp), the finishing of a stopped pack
// (d4recover.cpp) and the close (d4close.cpp) share. The file's layout is in journal_format.h.
//
// The moves. N old records are read in order, in chunks, and the kept ones (deletion flag a
// blank) move down: after r old records are processed, w of them are kept, at final positions
// 1 to w. R, the frontier, is how far old positions hold nothing whose only durable copy is
// there. A progress record (r, w [, a staged chunk]) in the journal says: final positions 1 to
// w hold their records durably, and old positions past r (past the staged chunk, when there is
// one) are untouched originals; the staged chunk holds, durably, the kept records of the old
// records r + 1 to r + c, which go to w + 1 to w + k. For each chunk, its kept records go to
// their places so:
// - records that stay where they are (w = r, nothing removed yet) are not written at all;
// - the records before the first one that would cover a position past R are written at once:
//   every position they cover has another durable copy;
// - from there, checkpoints: before each record that would cover a position past R, the
//   table's writes are made durable, then the record (r, w) of the moves up to it, and R = r;
// - or, where those checkpoints would cost more than staging (a sync counted as writing 1 MB),
//   staging: the rest of the chunk's kept records are written to the journal's staging area,
//   the table's writes are made durable, then the record (r, w, the staged chunk, their
//   checksum) is written, one sync making it and the staged records durable, and R = the
//   chunk's end.
// Writes before a record are durable before it is written, and a record is durable before any
// write that relies on it: data, then progress, then a source may be overwritten. So whatever
// the disk holds of the writes since the newest durable record, the moves from it (the staged
// chunk written again, then the records past r, or past r + c, read from the table itself)
// give what the stopped run would have given. Deletion flags need no copy in the journal: the
// old records still to move are untouched. After the last chunk: the table durable, then the
// record "moves done" (N, n); only then the cut, the end byte, the count, and the table durable.
//
// The two progress slots are written in turn, each with its staging area beside it. A record
// torn in its sector (its CRC fails), or one whose staged records do not match its checksum
// (they had not all landed), does not count: the other slot's record and its staged records are
// whole, and the moves go on from that one. (A journal of version 1 made a slot's staged
// records durable before writing its record, and is finished so.) With neither slot whole, nothing
// has moved. The journal's header sector is written only once the rest of its header is durable,
// and the journal and its folder are durable before the first move; a journal without its header
// sector is one whose pack never began, and is removed.
//
// Stop signals (SIGINT, SIGTERM, SIGHUP) are held while the journal is written and the records
// move: at the next chunk a checkpoint makes the progress durable, a notice says that the pack
// stopped, and the program ends as the signal ends it.
#pragma once

#include <cstdint>

#include "engine/core/limits.h"
#include "engine/table/journal_format.h"
#include "engine/table/table.h"

// One index the journal names: the pack rebuilds it from its header as the pack found it.
struct JournalIndex {
    char* path;  // the index file's full path (owned)
    uint8_t image[kNtxHeaderSize];
};

// An open journal.
struct PackJournal {
    int16_t handle = -1;
    char* name = nullptr;  // canonical: the table's name and ".PKJ" (owned)
    PkjHeader header;
    PkjLayout layout{};
    JournalIndex* indexes = nullptr;  // header.index_count of them (owned)
    PkjSlot newest;                   // the newest durable record; sequence 0 for none yet
    int16_t newest_slot = -1;         // the slot that holds it
    int32_t staged = 0;               // records staged for the next record (d4journal_stage)
    uint64_t staged_sum = 0;          // their checksum
    // The moves, the cut and the count are durable (done by this program).
    bool table_done = false;
    // This program's pack of the table succeeded: the close may remove the journal.
    bool finished = false;
};

// The journal's canonical name for a table: its name and ".PKJ" (u4name_size + 8 bytes).
void d4journal_name(const TableSlot* table, char* name);
// Writes a new journal for the pack of the selected table as it is now (locked whole, its
// indexes locked): the header with the table's layout, sizes and header CRC, the headers of
// its indexes, and room for two staging areas of stage_records records, all of it reserved on
// the disk first. Durable, with its folder, when it returns; null after the report (100 when it
// cannot be created, 160 when the disk has no room or a write fails, each with its name), with
// no journal left and the table as it was.
PackJournal* d4journal_begin(int16_t table, int32_t stage_records);
// Finds the table's journal and checks it against the table: 0 none (a journal whose pack never
// began is removed), 1 found, whole and matching, with its newest durable record (*found);
// -1 after the report: 200 with the table's and the journal's names and why it does not match,
// or the error of a file call.
int16_t d4journal_find(int16_t table, PackJournal** found);
// Writes records to be staged (count of them) into the staging area of the slot that does not
// hold the newest record, and starts the disk on them, ahead of the record that names them: 0,
// or -1 after error 160 with the journal's name.
int16_t d4journal_stage(PackJournal* journal, const char* staged, int32_t count);
// Writes the next progress record (its sequence number given here) into the slot that does not
// hold the newest, with the checksum of its staged records (slot.staged_kept of them, written
// by d4journal_stage since the last record), and makes both durable. 0, or -1 after the report
// (160 with the journal's name).
int16_t d4journal_write(PackJournal* journal, PkjSlot slot);
// Reads bytes of the staged records of the newest record from offset on: 0, or -1 after 140.
int16_t d4journal_read_staged(const PackJournal* journal, int64_t offset, void* into,
                              int32_t bytes);
// Closes the journal's file and removes it, then makes its folder durable: 0, or -1 after the
// report (190 or 160 with its name). The memory stays for d4journal_free.
int16_t d4journal_remove(PackJournal* journal);
// Closes the journal's file when it is open (the file stays) and frees its memory.
void d4journal_free(PackJournal* journal);

// The work area the records stream through, records at a time.
struct PackArea {
    char* records = nullptr;
    int32_t capacity = 0;  // records per chunk
    // A second one as large, beside the large area: while the keys of one chunk are built on
    // the helper thread, the next chunk is read into the other.
    char* second = nullptr;
    void* large = nullptr;  // taken from the system, given back by d4pack_area_free
};
// From the arena (all its free bytes), the table's record buffer (two records) when the arena
// cannot hold one, or a large area from the system for a table past its size.
PackArea d4pack_area(int16_t table, int32_t record_count);
void d4pack_area_free(PackArea& area);

// Where the moves stand: r, w, R and whether the table has writes since its last sync.
struct PackMoves {
    int32_t processed = 0;
    int32_t kept = 0;
    int32_t frontier = 0;
    bool unsynced = false;
    uint32_t kept_crc = 0;  // of the record at final position kept
    // Given the kept records of each chunk, count of them with the number in the packed table
    // of the first, once the chunk's first writes are issued and before its syncs; null for
    // none.
    void (*take)(const char* records, int32_t count, int32_t first_number) = nullptr;
    // The same on a helper thread while the moves go on with the next chunk in the other area,
    // as far as it touches nothing the moves use: the records taken, the rest left to take;
    // null for never.
    int32_t (*take_beside)(const char* records, int32_t count, int32_t first_number) = nullptr;
};
// Moves the records from where moves stands to the end, as the overview says, and writes the
// record "moves done": 0, or -1 after the report. A stop signal ends the program at a chunk.
int16_t d4pack_moves(int16_t table, PackJournal* journal, PackMoves& moves, const PackArea& area);
// Cuts the table behind its kept records, writes the end byte and the count, and makes the
// table durable: 0, or -1 after the report.
int16_t d4pack_cut(int16_t table, int32_t kept);

// Finishes what the table's journal says of a stopped pack, up to its rebuild: the moves from
// its newest durable record, the cut and the count. 0 when the table has no journal, 1 when it
// had one (kept on the table, pack_pending set), -1 after the report.
int16_t d4journal_recover(int16_t table);

// Holds the stop signals over the journal's writing and the moves. A stop signal that came
// meanwhile ends the program when the hold ends (at a durable point: after the last move, or
// after a failure, which leaves what is durable) with its notice.
class StopSignalsHeld {
  public:
    StopSignalsHeld();
    ~StopSignalsHeld();
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;
};
// Says that the pack stopped for the signal, and ends the program as the signal does.
[[noreturn]] void d4pack_stop(int signal_number);
