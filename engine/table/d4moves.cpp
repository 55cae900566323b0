// The pack's moves: the kept records streamed down through the work area, with the progress
// records that make every moment of it one the next run can finish (pack_journal.h says how);
// then the cut behind the last kept record and the new count.
#include <algorithm>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/table/pack_journal.h"
#include "engine/table/table.h"

namespace {

// A table larger than this gets a large work area from the system, when it can be had: a
// chunk is the unit of the progress records, so a large one means few syncs.
constexpr int64_t kLargeAreaFrom = 1 << 20;
constexpr int64_t kLargeAreaSize = int64_t{8} << 20;

int16_t sync_table(const TableSlot* t, PackMoves& m) {
    if (!m.unsynced) return 0;
    if (u4sync(t->file_handle, kErrWrite, t->file_name) < 0) return -1;
    m.unsynced = false;
    return 0;
}

// A progress record for where the moves stand, after the table's writes are durable.
int16_t checkpoint(const TableSlot* t, PackJournal* j, PackMoves& m) {
    if (sync_table(t, m) < 0) return -1;
    PkjSlot slot;
    slot.processed = m.processed;
    slot.kept = m.kept;
    slot.kept_crc = m.kept_crc;
    return d4journal_write(j, slot, nullptr);
}

}  // namespace

PackArea d4pack_area(int16_t table, int32_t record_count) {
    TableSlot* t = d4slot(table);
    const int32_t length = t->record_length;
    PackArea a;
    m4release();
    const int32_t free = m4avail();
    char* arena = static_cast<char*>(m4take(free, 1));
    t = d4slot(table);
    if (length > free || arena == nullptr) {
        // No arena to speak of: two records at a time through the table's record buffer.
        a.records = t->record_buffer;
        a.capacity = 2;
    } else {
        a.records = arena;
        a.capacity = free / length;
    }
    const int64_t table_bytes = int64_t(record_count) * length;
    const int64_t large = std::min(kLargeAreaSize, table_bytes);
    if (table_bytes > kLargeAreaFrom && large > int64_t(a.capacity) * length) {
        a.large = os::alloc(size_t(large));
        if (a.large != nullptr) {
            a.records = static_cast<char*>(a.large);
            a.capacity = int32_t(large / length);
        }
    }
    return a;
}

void d4pack_area_free(PackArea& a) {
    os::free(a.large);
    a = PackArea{};
}

namespace {

// How a chunk's kept records can go to their places: the first that would cover a position
// past the frontier (over; all of them when none), the old records processed before it, and
// how many checkpoints the frontier rule needs from there on (each frees the places up to its
// record's old position).
struct ChunkPlan {
    int32_t over = 0;
    int32_t processed_before = 0;
    int32_t checkpoints = 0;
};

ChunkPlan plan_chunk(const char* area, int32_t first, int32_t c, int32_t length,
                     const PackMoves& m) {
    ChunkPlan plan;
    int32_t k = 0, frontier = m.frontier;
    bool past = false;
    for (int32_t i = first; i < first + c; ++i) {
        if (area[int64_t(i) * length] != kDbfPresent) continue;
        const int32_t from = m.processed + (i - first) + 1, to = m.kept + k + 1;
        if (!past && to > frontier) {
            past = true;
            plan.over = k;
            plan.processed_before = from - 1;
            plan.checkpoints = 1;
            frontier = from - 1;
        } else if (past && to > frontier) {
            ++plan.checkpoints;
            frontier = from - 1;
        }
        ++k;
    }
    if (!past) plan.over = k;
    return plan;
}

// Writes kept records from..to of the area to their final places: 0, or -1 after the report.
int16_t write_kept(const TableSlot* t, const char* area, const PackMoves& m, int32_t from,
                   int32_t to) {
    if (to <= from) return 0;
    const int32_t length = t->record_length;
    return u4write_at(t->file_handle, dbf_record_at(d4header_length(t), length, m.kept + from + 1),
                      area + int64_t(from) * length, (to - from) * length, {kErrSeek, kErrWrite},
                      t->file_name);
}

}  // namespace

int16_t d4pack_moves(int16_t table, PackJournal* j, PackMoves& m, const PackArea& a) {
    const TableSlot* t = d4slot(table);
    const int32_t header_length = d4header_length(t), length = t->record_length;
    const int32_t count = j->header.record_count;
    const int32_t chunk = std::min(a.capacity, std::max(j->header.stage_records, 1));
    char* area = a.records;
    while (m.processed < count) {
        // A stop asked for meanwhile: the progress made durable, then the program ends.
        if (const int s = os::held_stop_signal()) {
            checkpoint(t, j, m);
            d4pack_stop(s);
        }
        int32_t c = std::min(chunk, count - m.processed);
        if (u4read_at(t->file_handle, dbf_record_at(header_length, length, m.processed + 1), area,
                      c * length, {kErrSeek, kErrRead}, t->file_name) < 0)
            return -1;
        // Records that stay where they are, before the first one removed, are not written.
        int32_t first = 0;
        if (m.kept == m.processed) {
            while (first < c && area[first * length] == kDbfPresent)
                ++first;
            m.processed += first;
            m.kept += first;
            c -= first;
            if (first > 0)
                m.kept_crc = u4crc32(0, area + int64_t(first - 1) * length, size_t(length));
        }
        const ChunkPlan plan = plan_chunk(area, first, c, length, m);
        int32_t k = 0;
        for (int32_t i = first; i < first + c; ++i) {
            const char* record = area + int64_t(i) * length;
            if (record[0] != kDbfPresent) continue;
            if (k != i) u4copy(area + int64_t(k) * length, record, length);
            ++k;
        }
        if (k == 0) {
            m.processed += c;
            continue;
        }
        // The records up to over cover only places with another durable copy.
        if (write_kept(t, area, m, 0, plan.over) < 0) return -1;
        if (plan.over > 0) m.unsynced = true;
        if (plan.over < k) {
            PackMoves at = m;  // where the moves stand before record over
            at.processed = plan.processed_before;
            at.kept = m.kept + plan.over;
            if (plan.over > 0)
                at.kept_crc = u4crc32(0, area + int64_t(plan.over - 1) * length, size_t(length));
            if (sync_table(t, m) < 0) return -1;
            PkjSlot slot;
            slot.processed = at.processed;
            slot.kept = at.kept;
            slot.kept_crc = at.kept_crc;
            if (plan.checkpoints == 1) {
                // One checkpoint there frees every place the rest goes to.
                m.frontier = at.processed;
            } else {
                // The rest would need a checkpoint for nearly every record: it is staged.
                slot.staged_records = m.processed + c - at.processed;
                slot.staged_kept = k - plan.over;
                slot.staged_crc = u4crc32(0, area + int64_t(plan.over) * length,
                                          size_t(slot.staged_kept) * size_t(length));
                m.frontier = m.processed + c;
            }
            if (d4journal_write(j, slot, area + int64_t(plan.over) * length) < 0) return -1;
            if (write_kept(t, area, m, plan.over, k) < 0) return -1;
            m.unsynced = true;
        }
        m.kept_crc = u4crc32(0, area + int64_t(k - 1) * length, size_t(length));
        m.kept += k;
        m.processed += c;
    }
    if (sync_table(t, m) < 0) return -1;
    PkjSlot done;
    done.state = kPkjMovesDone;
    done.processed = count;
    done.kept = m.kept;
    done.kept_crc = m.kept_crc;
    return d4journal_write(j, done, nullptr);
}

int16_t d4pack_cut(int16_t table, int32_t kept) {
    TableSlot* t = d4slot(table);
    const int64_t end = dbf_record_at(d4header_length(t), t->record_length, int64_t(kept) + 1);
    if (u4truncate(t->file_handle, end, kErrWrite, t->file_name) < 0) return -1;
    if (u4write_at(t->file_handle, end, &kDbfEndOfFile, 1, {kErrSeek, kErrWrite}, t->file_name) < 0)
        return -1;
    // The count is on the disk at once, so that no reader counts records past the end.
    d4set_header_count(t, kept);
    if (u4write_at(t->file_handle, kDbfCountAt, t->header + kDbfCountAt, kDbfCountSize,
                   {kErrSeek, kErrWrite}, t->file_name) < 0)
        return -1;
    return u4sync(t->file_handle, kErrWrite, t->file_name);
}

StopSignalsHeld::StopSignalsHeld() {
    os::hold_stop_signals();
}

StopSignalsHeld::~StopSignalsHeld() {
    if (const int s = os::held_stop_signal()) d4pack_stop(s);
    os::release_stop_signals();
}

void d4pack_stop(int signal_number) {
    u4notice(NoticeKind::stopped, os::signal_name(signal_number));
    os::end_by_signal(signal_number);
}
