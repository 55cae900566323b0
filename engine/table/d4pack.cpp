// Pack: the records whose deletion flag is not a blank leave the table, in place, through a
// journal from which a stopped pack is finished exactly (pack_journal.h).
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/index/index.h"
#include "engine/table/pack_journal.h"
#include "engine/table/table.h"

namespace {

// The index of the table whose file is at path, or -1.
int16_t index_at(int16_t table, const char* path) {
    for (int16_t i = d4index_newest(table); i >= 0; i = i4next(i))
        if (os::full_path(i4slot(i)->handle) == path) return i;
    return -1;
}

// The indexes that a stopped pack rebuilt are rebuilt again from the headers it found, so
// that each gets the very header an uninterrupted run would have written; one not open on the
// table is opened for it. An index file with another key expression now is another index
// (made anew since): it is rebuilt from its own header. 0, or -1 after the report.
int16_t rebase_indexes(int16_t table, const PackJournal& j) {
    for (int32_t k = 0; k < j.header.index_count; ++k) {
        if (index_at(table, j.indexes[k].path) >= 0) continue;
        if (i4open(j.indexes[k].path) < 0) return -1;
    }
    const int16_t rc = d4lock_all(core_state.lock_wait, kReleasePages);
    if (rc < 0) return rc;
    for (int32_t k = 0; k < j.header.index_count; ++k) {
        const int16_t index = index_at(table, j.indexes[k].path);
        if (index < 0) {
            u4error(kErrIndexClose, j.indexes[k].path);
            return -1;
        }
        uint8_t now[kNtxHeaderSize];
        i4header_image(index, now);
        NtxHeader found, recorded;
        ntx_header_decode(now, &found);
        ntx_header_decode(j.indexes[k].image, &recorded);
        if (std::strcmp(found.key_expr, recorded.key_expr) != 0) continue;
        if (i4header_rebase(index, j.indexes[k].image) < 0) return -1;
    }
    return 0;
}

// A pack that succeeded earlier leaves its journal until the close: its files are made durable
// and the journal goes before another pack begins. 0, or -1 after the report.
int16_t end_earlier_pack(int16_t table) {
    for (int16_t i = d4index_newest(table); i >= 0; i = i4next(i))
        if (i4sync(i) < 0) return -1;
    TableSlot* t = d4slot(table);
    if (u4sync(t->file_handle, kErrWrite, t->file_name) < 0) return -1;
    const int16_t rc = d4journal_remove(t->journal);
    d4journal_free(t->journal);
    d4slot(table)->journal = nullptr;
    return rc;
}

// Writes the journal, moves the kept records down, cuts the file behind them and writes the
// count: 0, or -1 after the report.
int16_t pack_records(int16_t table) {
    const int32_t count = d4reccount();
    if (count < 0) return -1;
    PackArea a = d4pack_area(table, count);
    int16_t rc = -1;
    {
        StopSignalsHeld held;
        PackJournal* j = d4journal_begin(table, std::min(a.capacity, count));
        if (j != nullptr) {
            d4slot(table)->journal = j;
            PackMoves m;
            // The moves read every kept record: where the work area lies outside the arena,
            // the first index's keys are built there, and its rebuild reads the table no more.
            if (a.large != nullptr && d4reindex_keys_begin(count)) {
                m.take = d4reindex_keys_take;
                m.take_beside = d4reindex_keys_take_beside;
            }
            rc = d4pack_moves(table, j, m, a);
        }
    }
    d4pack_area_free(a);
    // Keys collected hold the arena for the rebuild.
    if (!d4reindex_keys_live()) m4reset();
    if (rc < 0) return -1;
    PackJournal* j = d4slot(table)->journal;
    if (d4pack_cut(table, j->newest.kept) < 0) return -1;
    j->table_done = true;
    return 0;
}

}  // namespace

int16_t d4pack() {
    TableSlot* t = d4current();
    if (t == nullptr) {
        u4error(kErrNoDatabase);
        return -1;
    }
    const int16_t n = table_state.selected;
    // Until it succeeds, the close writes nothing into the table.
    t->pack_pending = 1;
    int16_t rc = d4lock_all(core_state.lock_wait, kReleasePages);
    if (rc < 0) return rc;
    if (d4flush(n) < 0 || d4flush(-1) < 0) return -1;
    // A header whose descriptors give another record length than it states (a descriptor cut
    // off by the header length) would have the records moved along the wrong boundaries.
    t = d4slot(n);
    if (t->stored_record_length != 0 && t->stored_record_length != t->record_length) {
        u4error(kErrNotDatabase, t->file_name);
        return -1;
    }
    if (t->journal != nullptr && t->journal->finished && end_earlier_pack(n) < 0) return -1;
    // A stopped pack is finished first, up to its rebuild; then nothing is left to move.
    const int16_t stopped = d4journal_recover(n);
    if (stopped < 0) return -1;
    if (stopped == 1 && rebase_indexes(n, *d4slot(n)->journal) < 0) return -1;
    // Nothing moves unless every index can be rebuilt afterwards.
    if (d4reindex_possible() < 0) return -1;
    // A record cut off at the end and a wrong count are mended below: the user hears of them
    // (a stopped pack's run told them already).
    if (stopped == 0 && d4tell_damage() < 0) return -1;
    if (stopped == 0 && pack_records(n) < 0) {
        d4reindex_abandon();  // the memory held for the rebuild
        return -1;
    }
    if (d4reindex() < 0) {
        d4reindex_abandon();  // a rebuild that stopped before its end may still hold it
        return -1;
    }
    t = d4slot(n);
    t->record_number = 1;
    d4blank();
    // The locks stay held: the close puts the table and its indexes on the disk, removes the
    // journal and only then lets other programs in.
    t = d4slot(n);
    t->journal->finished = true;
    t->pack_pending = 0;
    // The close measures the count from the file again, as after an unlock.
    d4set_header_count(t, -1);
    return 0;
}
