// Finishing a stopped pack from its journal: the staged chunk of the newest durable progress
// record written again, the moves continued from there exactly as the stopped run would have
// made them, then the cut and the count. It may itself be stopped at any moment and finished
// again, since it keeps the journal as the pack does.
#include <algorithm>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/table/pack_journal.h"
#include "engine/table/table.h"

namespace {

// Where the newest durable record leaves the moves, with its staged chunk written again to its
// places: 0, or -1 after the report.
int16_t resume(int16_t table, const PackJournal* j, PackMoves& m, const PackArea& a) {
    const PkjSlot& p = j->newest;
    m.processed = p.processed;
    m.kept = p.kept;
    m.frontier = p.processed;
    m.unsynced = false;
    m.kept_crc = p.kept_crc;
    if (p.staged_records == 0) return 0;
    const TableSlot* t = d4slot(table);
    const int32_t length = t->record_length;
    for (int32_t done = 0; done < p.staged_kept;) {
        const int32_t piece = std::min(a.capacity, p.staged_kept - done);
        if (d4journal_read_staged(j, int64_t(done) * length, a.records, piece * length) < 0)
            return -1;
        const int64_t at = dbf_record_at(d4header_length(t), length, int64_t(p.kept) + done + 1);
        if (u4write_at(t->file_handle, at, a.records, piece * length, {kErrSeek, kErrWrite},
                       t->file_name) < 0)
            return -1;
        os::writeback(t->file_handle, at, int64_t(piece) * length);
        m.kept_crc = u4crc32(0, a.records + int64_t(piece - 1) * length, size_t(length));
        done += piece;
    }
    // The staged chunk's own old records are processed, and their only copy is the journal's.
    m.processed += p.staged_records;
    m.kept += p.staged_kept;
    m.frontier = m.processed;
    m.unsynced = p.staged_kept > 0;
    return 0;
}

}  // namespace

int16_t d4journal_recover(int16_t table) {
    TableSlot* t = d4slot(table);
    if (t->journal != nullptr && t->journal->table_done) return 1;
    // A pack of this program that failed on the way: what the disk holds counts, not memory.
    if (t->journal != nullptr) {
        d4journal_free(t->journal);
        d4slot(table)->journal = nullptr;
    }
    PackJournal* j = nullptr;
    const int16_t found = d4journal_find(table, &j);
    if (found <= 0) return found;
    t = d4slot(table);
    t->journal = j;
    t->pack_pending = 1;
    if (j->newest.state != kPkjMovesDone) {
        ArenaState arena;
        m4save(&arena);
        PackArea a = d4pack_area(table, j->header.record_count);
        int16_t rc;
        {
            StopSignalsHeld held;
            PackMoves m;
            rc = resume(table, j, m, a);
            if (rc == 0) rc = d4pack_moves(table, j, m, a);
        }
        d4pack_area_free(a);
        m4restore(&arena);
        if (rc < 0) return -1;
    }
    if (d4pack_cut(table, j->newest.kept) < 0) return -1;
    j->table_done = true;
    return 1;
}
