// The pack's moves: the kept records streamed down through the work area, with the progress
// records that make every moment of it one the next run can finish (pack_journal.h says how);
// then the cut behind the last kept record and the new count.
#include <algorithm>
#include <string>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/table/pack_journal.h"
#include "engine/table/table.h"

namespace {

// A table larger than this gets a large work area from the system, when it can be had: a
// chunk is the unit of the progress records, so a large one means few syncs where chunks are
// staged. 4 MB rather than more: each staging area of the journal is fresh memory of the
// system's page cache, and each sync waits for the chunk written just before it. Not less
// either: 2 MB chunks were read, closed up and written a little faster, but took twice the
// syncs where every chunk is staged (1% deleted, or only the first), which a slow disk pays for.
constexpr int64_t kLargeAreaFrom = 1 << 20;
constexpr int64_t kLargeAreaSize = int64_t{4} << 20;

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
    return d4journal_write(j, slot);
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
        a.large = os::alloc_streamed(2 * size_t(large));
        if (a.large != nullptr) {
            a.records = static_cast<char*>(a.large);
            a.capacity = int32_t(large / length);
            a.second = a.records + large;
        }
    }
    return a;
}

void d4pack_area_free(PackArea& a) {
    os::free(a.large);
    a = PackArea{};
}

namespace {

// A sync costs about as much time as writing this many bytes. Staging a chunk writes its kept
// records twice and costs two syncs (the table's, and the journal's for the staged records and
// their progress record); a checkpoint costs two too (the table's and its own): a chunk is
// staged where its checkpoints would cost more.
constexpr int64_t kSyncCostBytes = 1024 * 1024;
// Checkpoints planned for one chunk at most; past them, the chunk is staged anyway.
constexpr int32_t kMostCheckpoints = 64;

// How a chunk's kept records can go to their places: the first that would cover a position
// past the frontier (over; the chunk's kept count when none), and where the frontier rule
// then needs checkpoints, each before the kept record at (its index in the chunk) that would
// cover a position past the frontier, with the old records processed before it (each frees
// the places up to that record's old position).
struct ChunkPlan {
    int32_t kept = 0;
    int32_t over = 0;
    int32_t checkpoints = 0;  // kMostCheckpoints + 1: more than planned
    int32_t at[kMostCheckpoints];
    int32_t processed_before[kMostCheckpoints];
};

void plan_chunk(const char* area, int32_t first, int32_t c, int32_t length, const PackMoves& m,
                ChunkPlan& plan) {
    int32_t k = 0, frontier = m.frontier;
    plan.over = -1;
    plan.checkpoints = 0;
    for (int32_t i = first; i < first + c; ++i) {
        if (area[int64_t(i) * length] != kDbfPresent) continue;
        const int32_t from = m.processed + (i - first) + 1, to = m.kept + k + 1;
        if (to > frontier) {
            if (plan.over < 0) plan.over = k;
            if (plan.checkpoints < kMostCheckpoints) {
                plan.at[plan.checkpoints] = k;
                plan.processed_before[plan.checkpoints] = from - 1;
            }
            if (plan.checkpoints <= kMostCheckpoints) ++plan.checkpoints;
            frontier = from - 1;
        }
        ++k;
    }
    plan.kept = k;
    if (plan.over < 0) plan.over = k;
}

// Writes kept records from..to of the area to their final places: 0, or -1 after the report.
int16_t write_kept(const TableSlot* t, const char* area, const PackMoves& m, int32_t from,
                   int32_t to) {
    if (to <= from) return 0;
    const int32_t length = t->record_length;
    const int64_t at = dbf_record_at(d4header_length(t), length, m.kept + from + 1);
    if (u4write_at(t->file_handle, at, area + int64_t(from) * length, (to - from) * length,
                   {kErrSeek, kErrWrite}, t->file_name) < 0)
        return -1;
    // The disk starts on them at once, so that the next sync waits for less.
    os::writeback(t->file_handle, at, int64_t(to - from) * length);
    return 0;
}

// The progress record for where the moves stand before kept record at of the chunk, with
// processed old records before it.
PkjSlot record_before(const char* area, const PackMoves& m, int32_t at, int32_t processed,
                      int32_t length) {
    PkjSlot slot;
    slot.processed = processed;
    slot.kept = m.kept + at;
    slot.kept_crc =
        at > 0 ? u4crc32(0, area + int64_t(at - 1) * length, size_t(length)) : m.kept_crc;
    return slot;
}

// A take handed to the helper thread: kept records of one chunk, where they lie in their area,
// and how many of them it took.
struct TakeJob {
    int32_t (*take)(const char* records, int32_t count, int32_t first_number);
    const char* records;
    int32_t count;
    int32_t first_number;
    int32_t taken;
};

void run_take(void* job) {
    TakeJob& j = *static_cast<TakeJob*>(job);
    j.taken = j.take(j.records, j.count, j.first_number);
}

// The helper thread of the moves' takes, ended (its last take waited for) on every way out,
// before the caller frees the areas or looks at what the takes collected.
struct TakesBeside {
    bool on = false;
    TakesBeside() = default;
    TakesBeside(const TakesBeside&) = delete;
    TakesBeside& operator=(const TakesBeside&) = delete;
    ~TakesBeside() {
        if (on) os::beside_end();
    }
};

}  // namespace

int16_t d4pack_moves(int16_t table, PackJournal* j, PackMoves& m, const PackArea& a) {
    const TableSlot* t = d4slot(table);
    const int32_t header_length = d4header_length(t), length = t->record_length;
    const int32_t count = j->header.record_count;
    const int32_t chunk = std::min(a.capacity, std::max(j->header.stage_records, 1));
    // Where the keys may be built beside the moves, the chunks go through the two areas in
    // turn: the take of one chunk runs on the helper thread while the next one is read, moved
    // and written, and an area is read into again only once its take has ended.
    TakesBeside beside;
    beside.on =
        a.second != nullptr && m.take != nullptr && m.take_beside != nullptr && os::beside_begin();
    char* const areas[2] = {a.records, a.second};
    TakeJob jobs[2];
    int turn = 1;
    int busy = -1;  // the area whose take may still run on the helper
    // The take on the helper ended, and what it left (the sort would have had to ask the
    // system) taken here.
    auto settle = [&] {
        if (busy < 0) return;
        os::beside_wait();
        const TakeJob& job = jobs[busy];
        busy = -1;
        if (job.taken < job.count)
            m.take(job.records + int64_t(job.taken) * length, job.count - job.taken,
                   job.first_number + job.taken);
    };
    // The take of kept records of the current area, on the helper where it runs (once the take
    // before has ended, so that nothing of it is read meanwhile).
    auto hand = [&](const char* records, int32_t n, int32_t number) {
        settle();
        if (beside.on) {
            jobs[turn] = TakeJob{m.take_beside, records, n, number, 0};
            os::beside_run(run_take, &jobs[turn]);
            busy = turn;
        } else {
            m.take(records, n, number);
        }
    };
    // A long pack says how far it is (on a terminal, once it has lasted a second).
    U4Progress progress;
    u4progress_begin(progress, std::string("packing ") + t->file_name, count);
    while (m.processed < count) {
        u4progress(progress, m.processed);
        turn = beside.on ? 1 - turn : 0;
        char* const area = areas[turn];
        if (busy == turn) settle();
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
            if (first > 0 && m.take != nullptr) hand(area, first, m.kept + 1);
            m.processed += first;
            m.kept += first;
            c -= first;
            if (first > 0)
                m.kept_crc = u4crc32(0, area + int64_t(first - 1) * length, size_t(length));
        }
        ChunkPlan plan;
        plan_chunk(area, first, c, length, m, plan);
        // The closing up below writes over the records that a take of this area may still read.
        if (busy == turn) settle();
        // The kept records close up, a run of them at a time: with few removed, the chunk
        // moves in a few copies instead of one a record.
        int32_t k = 0;
        for (int32_t i = first; i < first + c;) {
            if (area[int64_t(i) * length] != kDbfPresent) {
                ++i;
                continue;
            }
            int32_t end = i + 1;
            while (end < first + c && area[int64_t(end) * length] == kDbfPresent)
                ++end;
            if (k != i)
                u4copy(area + int64_t(k) * length, area + int64_t(i) * length, (end - i) * length);
            k += end - i;
            i = end;
        }
        if (k == 0) {
            m.processed += c;
            continue;
        }
        // The chunk's keys are built once its first writes are on their way, so that the disk
        // works on them meanwhile instead of during the sync that follows.
        bool taken = m.take == nullptr;
        auto take = [&] {
            if (!taken) hand(area, k, m.kept + 1);
            taken = true;
        };
        const int64_t staged_bytes = int64_t(k - plan.over) * length;
        const bool stage = plan.checkpoints > kMostCheckpoints ||
                           2 * int64_t(plan.checkpoints) > 2 + staged_bytes / kSyncCostBytes;
        int32_t written = 0;
        if (stage) {
            // The places past the frontier overlap the chunk's own old records so closely
            // that nearly every record would need a checkpoint: from over on, the kept records
            // are staged, and then go to their places. They go to the journal first, before
            // the table's sync, so that the disk writes both files at once.
            if (d4journal_stage(j, area + int64_t(plan.over) * length, k - plan.over) < 0)
                return -1;
            if (write_kept(t, area, m, 0, plan.over) < 0) return -1;
            if (plan.over > 0) m.unsynced = true;
            take();
            if (sync_table(t, m) < 0) return -1;
            PkjSlot slot = record_before(area, m, plan.over, plan.processed_before[0], length);
            slot.staged_records = m.processed + c - slot.processed;
            slot.staged_kept = k - plan.over;
            if (d4journal_write(j, slot) < 0) return -1;
            m.frontier = m.processed + c;
            written = plan.over;
        } else {
            // Each checkpoint, once the records before it are durable, frees the places up to
            // its record's old position.
            for (int32_t n = 0; n < plan.checkpoints; ++n) {
                if (write_kept(t, area, m, written, plan.at[n]) < 0) return -1;
                if (plan.at[n] > written) m.unsynced = true;
                written = plan.at[n];
                take();
                if (sync_table(t, m) < 0) return -1;
                const PkjSlot slot =
                    record_before(area, m, plan.at[n], plan.processed_before[n], length);
                if (d4journal_write(j, slot) < 0) return -1;
                m.frontier = slot.processed;
            }
        }
        if (write_kept(t, area, m, written, k) < 0) return -1;
        if (k > written) m.unsynced = true;
        take();
        m.kept_crc = u4crc32(0, area + int64_t(k - 1) * length, size_t(length));
        m.kept += k;
        m.processed += c;
    }
    // What the last take left is taken before the collection is looked at.
    settle();
    if (sync_table(t, m) < 0) return -1;
    PkjSlot done;
    done.state = kPkjMovesDone;
    done.processed = count;
    done.kept = m.kept;
    done.kept_crc = m.kept_crc;
    return d4journal_write(j, done);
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
