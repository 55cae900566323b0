// Reindexer: the sort with its spool files, the sequential reader and writer, and the rebuild
// of an index from its table, bottom-up.
//
// What it holds. sort.h: one sort at a time, engine-wide; fixed-size items (the key, then the
// record number as 4 little-endian bytes) laid out once for the count announced, in the
// arena, and delivered in key order with equal keys in the order added; what does not fit in
// memory goes as sorted runs to a spool file in the current folder that has no name there (or,
// where the file system has no such files, one named "T4" and six digits that is removed as
// soon as it is open), so that nothing of it outlives the run; s4free closes it. seq_io.h: a
// file read or written front to back through one buffer, each fill aligned to the file's
// 1024-byte boundaries. This header: the rebuild, one RebuildJob for each index.
//
// Data flow of a rebuild (i4reindex). The table and its indexes are locked, cached pages
// dropped, records written back. For each index a job: the key is compiled afresh and
// evaluated on a blank record, which gives its type, its length and the page geometry of
// the header the index gets; the memory plan takes the level buffers, then an I/O buffer of
// 63488, 8192 or 0 bytes, then the sort, all from the arena (or, where no set-up fits there,
// from the scratch region); every record is read in file order and its key handed to the
// sort (for the first index of a pack, the pack's moves hand over the kept records' keys
// instead: i4pack_keys_begin); the tree's shape is planned from the number of keys (every
// leaf at one depth), and the sorted keys fill pages level by level, each page written once,
// whole, straight to the file behind the header page; then the header page and the file cut
// behind the root; the index is flushed and unlocked (or, for a pack, written back and kept
// locked with its table until the table is closed).
//
// Invariants. A job belongs to one index; the steps hand it on by reference, and the memory it
// points to is its rebuild's only. A rebuild gives back all it took, success or not: the arena as
// it found it, the sort freed and its spool file closed, the side buffer and (at the end of
// i4reindex) the scratch region returned to the system. No page is read back during the build.
// The index file stays within the format's 32-bit page offsets, checked before a record is
// read. The check before a pack (i4reindex_check) runs the same set-up and memory plan on jobs
// of its own and changes nothing (it also holds the spool file within 2 GB), but keeps the
// scratch region held for the rebuild when only that region holds the plan.
#pragma once

#include <cstdint>

#include "engine/index/ntx_format.h"
#include "engine/reindex/seq_io.h"
#include "engine/reindex/sort.h"

// One level of the planned tree: its pages, left to right, hold max_items keys each but the
// last two, which hold before_last and last keys (a level of one page holds last). room is what
// the page being filled takes before it is complete; pages_left counts it and those after it.
struct RebuildLevel {
    int32_t pages_left = 0;
    int16_t room = 0;
    int16_t before_last = 0;
    int16_t last = 0;
};

// One index's rebuild: what its steps share, from the set-up through the memory plan and the
// reading of the records to the build of the tree and its header. Each rebuild (and each check
// before a pack) works on a job of its own; only the sort, one at a time, and the scratch
// region are engine-wide. Outside the steps its fields are read only.
struct RebuildJob {
    RebuildJob() = default;
    RebuildJob(int16_t index_ref, int32_t records) : index(index_ref), record_count(records) {}

    int16_t index = -1;        // the index being rebuilt
    int32_t record_count = 0;  // records 1 to this number are indexed
    bool keep_lock = false;    // written back at the end, not flushed and unlocked
    // The key and the page geometry, and the header that the rebuilt index gets.
    char key_type = 0;  // the key's type on the blank record; 0 before the key was evaluated
    NtxHeader header{};
    int16_t key_length = 0;  // the index's key length, as stored in its header
    int16_t sort_key_length = 0;
    int16_t item_size = 0;
    int16_t max_items = 0;
    // A numeric key whose expression is not a field of the table by its text is built in the
    // number form of every other numeric expression.
    bool key_as_number = false;
    // The memory plan.
    char* io_buffer = nullptr;
    int32_t io_size = 0;  // the I/O buffer's size of the last set-up: 63488, 8192 or 0
    // Where the set-up has no I/O buffer, one from the system outside the arena, when it can
    // be had: the arena and the sort stay as planned, and no record or page costs a call.
    char* side_buffer = nullptr;
    // The pages of the tree go out through a buffer of their own from the system, where it can
    // be had: the system takes large writes on aligned offsets at half the cost per byte.
    char* tree_buffer = nullptr;
    uint8_t* levels = nullptr;
    int16_t level_count = 0;    // level buffers taken
    bool scratch_used = false;  // the memory plan runs in the scratch region
    // The bottom-up build.
    int32_t keys = 0;  // keys handed to the sort
    int16_t current_level = -1;
    int16_t highest_level = -1;
    int32_t next_page = 1024;                               // where the next page written lands
    uint8_t pending[kNtxEntryKey + kNtxMaxKeyLength] = {};  // the entry carried into the tree
    uint8_t previous_key[kNtxMaxKeyLength] = {};
    bool first = true;
    // The tree's shape, planned from the number of keys before the first page is written.
    RebuildLevel shape[kNtxMaxDepth] = {};
    int16_t planned_levels = 0;
    SeqReader reader;
    SeqWriter writer;
};

// Rebuilds one index, or -1 every index of the selected table: 0, or the negative result of
// the table lock or -1 after the failure has been reported. When last is given, it receives
// the job of the last index rebuilt (or tried). Each index rebuilt is flushed and unlocked at
// the end, or with keep_locks written back and kept locked, for a pack that lets other
// programs see it only once the table is closed with it.
int16_t i4reindex(int16_t index, RebuildJob* last = nullptr, bool keep_locks = false);
// Everything a rebuild of the index (or of every index of the selected table, -1) needs that
// does not depend on the records, checked for count records before a pack moves any: the key,
// its length and page geometry, the blank record's key, the memory (the scratch region is
// held when needed), the spool file when the sort will spill, and the 2 GB limits of the
// index and spool files. 0, or -1 after the report, with the index as it was.
int16_t i4reindex_check(int16_t index, int32_t count);
// Derives what the index's key gives on a blank record of the selected table (the index's
// table; its current record is left blank), evaluated with program: its type, length and
// decimals, whether a numeric key takes the number form, and the header that the rebuilt index
// gets, with its page geometry. The index is not changed. 0, or -1 after the report: the
// evaluation's, 370 for a key length outside 1 to 338, 320 for fewer than two keys a page.
int16_t i4prepare(RebuildJob& job, char* program);
// Takes one record's key (sort key length bytes) with its record number: 0 to go on, -1 to stop
// (after its own report).
using RebuildTake = int16_t (*)(void* context, const char* key, int32_t record_number);
// Reads records 1 to count of the selected table in file order through buffer (size bytes, 0
// unbuffered) into its current record, asks the index's filter, and hands each key taken, as
// the rebuild builds it with the index's key program, to take. 0, or -1 after the report.
int16_t i4rebuild_keys(RebuildJob& job, int32_t count, char* buffer, int32_t size, RebuildTake take,
                       void* context);
// Keys built while a pack moves the records, so that the rebuild of the selected table's first
// index (the newest) reads the table no more: i4pack_keys_begin, before the first move, for the
// count records of the table, with the arena free for the rebuild's memory plan (the pack's
// work area lies elsewhere): true when it collects, false when the key reads more than the
// record (another table, the record number or count, the clock), the index has a filter, or
// any of its set-up fails. i4pack_keys_take then takes count kept records (record length bytes
// each) with the number of the first in the packed table, in order. Nothing of it is shown: a
// key or a sort that fails drops the collection, and the rebuild then reads the table and
// reports it as ever. i4reindex builds the tree from what was collected; i4pack_keys_drop gives
// it all back (a failed pack), and i4pack_keys_live tells whether anything is held (a
// collection that failed is given back there). i4pack_keys_take_beside takes as many of the
// records as stay in memory the collection holds (the key's evaluation and the sort's puts,
// s4put_room), which may run on a helper thread, and returns how many it took: the caller takes
// the rest with i4pack_keys_take.
bool i4pack_keys_begin(int32_t count);
void i4pack_keys_take(const char* records, int32_t count, int32_t first_number);
int32_t i4pack_keys_take_beside(const char* records, int32_t count, int32_t first_number);
bool i4pack_keys_live();
void i4pack_keys_drop();
// The scratch region that a check may leave held for the rebuild: returned to the system
// (for a pack that fails before its rebuild), and the bytes held now, 0 for none.
void i4scratch_give_back();
int32_t i4scratch_held();
// Faults in the pages of the scratch region held now (the part a plan takes) on a helper
// thread, while the caller goes on (the pack moving its records, the sort filling the region),
// so that the sort finds them ready; giving the region back waits for it. The check before a
// pack starts it. Nothing without a region.
void i4scratch_prepare();
// The most memory the rebuild's sort takes from the system beside the arena, in bytes (-1: up
// to a quarter of the physical memory and at most 1 GB, the default). Below what an in-memory
// sort of the records needs, the arena's plan runs wherever it fits, as laid out there.
void i4sort_memory(int64_t bytes);
// Gives back the scratch region and clears the rebuild's engine-wide state.
void reindex_reset();
