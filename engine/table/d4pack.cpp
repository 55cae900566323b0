// Pack: the records whose deletion flag is not a blank leave the table, in place.
#include <cstdint>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/table/table.h"

namespace {

// Nothing moved waits to be made durable.
constexpr int32_t kNonePending = INT32_MAX;

// A table larger than this gets a large work area of this size from the system, when it can
// be had: while the records move down by less than a chunk of the arena's work area, where
// nearly every chunk is staged, they go in large chunks, one sync for many more records.
constexpr int32_t kPackAreaSize = 1 << 20;

// A sync costs about as much time as writing this many bytes. Staging a chunk writes its
// records twice and syncs once; it pays when the chunk would need more syncs in place than one
// plus its size in such bytes (so a chunk of the arena's work area is staged from two syncs on).
constexpr int32_t kSyncCostBytes = 256 * 1024;

// Makes what was written to the table durable: 0, or -1 after error 160.
int16_t make_durable(const TableSlot* t) {
    return u4sync(t->file_handle, kErrWrite, t->file_name);
}

// Writes the header copy's record count to the file's header: 0, or -1 after the report.
int16_t write_count(const TableSlot* t) {
    return u4write_at(t->file_handle, kDbfCountAt, t->header + kDbfCountAt, kDbfCountSize,
                      {kErrSeek, kErrWrite}, t->file_name);
}

// Writes the end byte at a file position: 0, or -1 after the report.
int16_t write_end(const TableSlot* t, int64_t at) {
    return u4write_at(t->file_handle, at, &kDbfEndOfFile, 1, {kErrSeek, kErrWrite}, t->file_name);
}

// Writes count records from the area to the table from record position at on: 0, or -1.
int16_t write_records(int16_t n, const char* records, int32_t at, int32_t count) {
    if (count == 0) return 0;
    if (d4position(at) < 0) return -1;
    const TableSlot* t = d4slot(n);
    return u4write(t->file_handle, records, count * t->record_length);
}

// How many syncs the frontier rule (see compact) needs for the chunk just read, given what
// waits for a sync before it.
int32_t frontier_syncs(const char* area, int32_t chunk, int32_t length, int32_t read_at,
                       int32_t write_at, int32_t pending) {
    int32_t syncs = 0, kept = 0;
    for (int32_t i = 0; i < chunk; ++i) {
        if (area[i * length] != kDbfPresent) continue;
        int32_t from = read_at + i, to = write_at + kept;
        if (to >= pending) {
            ++syncs;
            pending = kNonePending;
        }
        if (from != to && pending == kNonePending) pending = from;
        ++kept;
    }
    return syncs;
}

// Two staging slots of the largest chunk each past the old end of the table, for chunks whose
// records move down so little that the frontier rule would sync for nearly every one of them.
struct Staging {
    int32_t first_at = 0;   // record position of slot 0
    int32_t slot_size = 0;  // records
    int next = 0;           // the slot the next staged chunk goes to
    // The in-place writes of the chunk staged in a slot wait for a sync: until then the slot
    // holds the only sure copy of its records.
    bool unsynced[2] = {false, false};
    bool counted = false;  // the header's count takes in the slots
};

// Streams the records through the work area in whole chunks, moving each kept record down to
// the next free record position. A power loss may leave any of the writes since the last sync
// undone, so no write covers the old place of a kept record whose copy may not be on the disk
// yet: pending is the first such place, and reaching it makes the copies durable first. A chunk
// that would need more such syncs than staging costs is staged instead: its moving records go
// to a slot past the old end, one sync makes them durable, and then they go to their places.
// The chunks are of small_size bytes, or of area_size while the records move down by less than
// a small chunk. The number of records kept, or -1; needs_sync tells whether moved copies still
// wait for a sync.
int32_t compact(int16_t n, char* area, int32_t area_size, int32_t small_size, int32_t record_count,
                bool& needs_sync, bool& counted) {
    TableSlot* t = d4slot(n);
    const int32_t length = t->record_length;
    const int32_t chunk = area_size / length, small_chunk = small_size / length;
    int32_t read_at = 1, write_at = 1;
    int32_t pending = kNonePending;
    Staging staging;
    staging.first_at = record_count + 1;
    staging.slot_size = chunk;
    // The slots must stay within the record numbers a table can hold.
    const bool can_stage = int64_t(record_count) + 2 * int64_t(chunk) <= INT32_MAX;
    auto sync = [&]() {
        if (make_durable(t) < 0) return false;
        pending = kNonePending;
        staging.unsynced[0] = staging.unsynced[1] = false;
        return true;
    };
    needs_sync = false;
    while (read_at <= record_count) {
        // Only the records the header counts: behind them may lie the staging slots.
        int32_t want = read_at - write_at < small_chunk ? chunk : small_chunk;
        if (record_count - read_at + 1 < want) want = record_count - read_at + 1;
        if (d4position(read_at) < 0) return -1;
        int32_t got = u4read(t->file_handle, area, want * length);
        if (got < 0) return -1;
        int32_t records = got / length;
        if (records == 0) {
            u4error(kErrRead, t->file_name);
            return -1;
        }
        if (can_stage && frontier_syncs(area, records, length, read_at, write_at, pending) >
                             1 + records * length / kSyncCostBytes) {
            int32_t kept = 0, moving = -1;  // moving: the first kept record that moves
            for (int32_t i = 0; i < records; ++i) {
                char* record = area + i * length;
                if (record[0] != kDbfPresent) continue;
                if (moving < 0 && read_at + i != write_at + kept) moving = kept;
                if (kept != i) u4copy(area + kept * length, record, length);
                ++kept;
            }
            if (moving < 0) moving = kept;
            const int s = staging.next;
            staging.next = 1 - s;
            // A slot is overwritten only once the places its records went to are durable.
            if (staging.unsynced[s] && !sync()) return -1;
            if (!staging.counted) {
                // The file grows over both slots first, so that the count raised next always
                // finds its records; a stopped pack leaves the next run the staged copies as
                // records to keep.
                const int32_t slots_end = record_count + 2 * chunk;
                if (write_end(
                        t, dbf_record_at(d4header_length(t), length, int64_t(slots_end) + 1)) < 0)
                    return -1;
                if (!sync()) return -1;
                d4set_header_count(t, slots_end);
                if (write_count(t) < 0) return -1;
                staging.counted = true;
            }
            if (write_records(n, area + moving * length, staging.first_at + s * chunk,
                              kept - moving) < 0)
                return -1;
            if (!sync()) return -1;
            if (write_records(n, area, write_at, kept) < 0) return -1;
            staging.unsynced[s] = true;
            write_at += kept;
            read_at += records;
            continue;
        }
        // Records kept of this chunk, and how many of them are written already.
        int32_t kept = 0, written = 0;
        for (int32_t i = 0; i < records; ++i) {
            char* record = area + i * length;
            if (record[0] != kDbfPresent) continue;
            int32_t from = read_at + i, to = write_at + kept;
            if (to >= pending) {
                if (write_records(n, area + written * length, write_at + written, kept - written) <
                    0)
                    return -1;
                written = kept;
                if (!sync()) return -1;
            }
            // A record written back to its own place has no other copy to wait for.
            if (from != to && pending == kNonePending) pending = from;
            if (kept != i) u4copy(area + kept * length, record, length);
            ++kept;
        }
        if (write_records(n, area + written * length, write_at + written, kept - written) < 0)
            return -1;
        write_at += kept;
        read_at += records;
    }
    needs_sync = pending != kNonePending || staging.unsynced[0] || staging.unsynced[1];
    counted = staging.counted;
    return write_at - 1;
}

// Moves the kept records down and cuts the file behind them: 0, or -1 after the report.
int16_t pack_records(int16_t n) {
    m4release();
    int32_t record_length = d4reclen();
    int32_t record_count = d4reccount();
    if (record_count < 0) return -1;
    int32_t free = m4avail();
    char* area = static_cast<char*>(m4take(free, 1));
    int32_t area_size = free;
    if (record_length > free || area == nullptr) {
        // No arena to speak of: two records at a time through the table's record buffer.
        area = d4slot(n)->record_buffer;
        area_size = 2 * record_length;
    }
    int32_t small_size = area_size;
    void* large = nullptr;
    if (int64_t(record_count) * record_length > kPackAreaSize && area_size < kPackAreaSize) {
        large = os::alloc(size_t(kPackAreaSize));
        if (large != nullptr) {
            area = static_cast<char*>(large);
            area_size = kPackAreaSize;
        }
    }
    bool needs_sync = false, counted = false;
    int32_t kept = compact(n, area, area_size, small_size, record_count, needs_sync, counted);
    os::free(large);
    m4reset();
    if (kept < 0) return -1;

    // The cut takes away old places of moved records and the staging slots: the copies are
    // made durable first.
    TableSlot* t = d4slot(n);
    if (needs_sync && make_durable(t) < 0) return -1;
    const int64_t end = dbf_record_at(d4header_length(t), record_length, int64_t(kept) + 1);
    if (u4truncate(t->file_handle, end, kErrWrite, t->file_name) < 0) return -1;
    if (counted) {
        // The count on the disk is as before the pack again, until the close writes the new one.
        d4set_header_count(t, record_count);
        if (write_count(t) < 0) return -1;
    }
    // The end byte goes behind the last kept record.
    if (write_end(t, end) < 0) return -1;
    d4set_header_count(t, kept);
    return 0;
}

}  // namespace

int16_t d4pack() {
    int16_t rc = d4lock_all(core_state.lock_wait, kReleasePages);
    if (rc < 0) return rc;
    int16_t n = table_state.selected;
    if (d4flush(n) < 0 || d4flush(-1) < 0) return -1;
    // A header whose descriptors give another record length than it states (a descriptor cut
    // off by the header length) would have the records moved along the wrong boundaries.
    const TableSlot* t = d4slot(n);
    if (t->stored_record_length != 0 && t->stored_record_length != t->record_length) {
        u4error(kErrNotDatabase, t->file_name);
        return -1;
    }
    // Nothing moves unless every index can be rebuilt afterwards.
    if (d4reindex_possible() < 0) return -1;
    // A record cut off at the end and a wrong count are mended below: the user hears of them.
    if (d4tell_damage() < 0) return -1;
    if (pack_records(n) < 0) {
        d4reindex_abandon();  // the memory held for the rebuild
        return -1;
    }
    if (d4reindex() < 0) {
        d4reindex_abandon();  // a rebuild that stopped before its end may still hold it
        return -1;
    }

    d4slot(n)->record_number = 1;
    d4blank();
    d4unlock(kLockWholeFile);
    return 0;
}
