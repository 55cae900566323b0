// What the reindexer's own files share: the sort's state and steps, the rebuild's steps and
// the scratch region. Other layers use reindex.h, sort.h and seq_io.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/core/core.h"
#include "engine/index/ntx_format.h"
#include "engine/reindex/reindex.h"
#include "engine/reindex/seq_io.h"

// The sort orders items of a fixed size: the key, then the record number. Items stay where
// they arrived; the order is kept in an array of 32-bit byte offsets into the item storage,
// so that the layout in the arena (4 bytes per item slot, 16 per run) is the same on every
// platform.
using SortPos = uint32_t;
static_assert(sizeof(SortPos) == 4);

// One run of the spool file while it is merged. Positions are byte offsets into the item
// storage, where the run's merge buffer lies.
struct SortRun {
    int32_t current;     // next item of the run in its buffer
    int32_t end;         // end of the valid items in its buffer
    int32_t consumed;    // bytes of the run already read from the spool file
    int16_t run_number;  // position of the run in the spool file; selects its buffer
};
static_assert(sizeof(SortRun) == 16, "the arena reserves 16 bytes for each run");

// The merge's selection tree over the runs still merged (a loser tree): leaf i is run
// descriptor i; inner node p holds the run that lost the match at p, node 0 the winner.
// Ties go to the lower descriptor, which is the earlier run. It lives beside the sort's
// state, not in the arena, so that the arena's layout stays as laid out.
struct SortTree {
    int16_t leaves = 0;  // runs the tree was built for; 0 when it is to be built
    int16_t node[kSortMaxRuns] = {};
    uint64_t prefix[kSortMaxRuns] = {};  // first key bytes of each run's next item
};

// A sort first keeps each distinct key once and per item only its key number, while the keys
// stay few and the record numbers come one after the other (as every rebuild gives them): the
// storage laid out for the items is then not touched, nor a spool file written. One block from
// the system holds it all; delivery counts the items out key by key through the sort's
// pointers, or, for a sort laid out in runs (whose pointers hold one run), through an array of
// its own taken from the system when delivery starts.
constexpr int32_t kSortDictionaryMost = 65536;  // key numbers of 16 bits
// Items wait this many puts for their key number, while their slot of the table is fetched.
constexpr int32_t kSortDictionaryAhead = 8;
struct SortDictionary {
    bool allowed = false;  // the sort keeps items this way until it leaves the mode
    char* memory = nullptr;
    uint16_t* key_of = nullptr;       // per item its key number
    uint32_t* slots = nullptr;        // the keys' table: part of the hash, key number; 0 is empty
    uint32_t* count = nullptr;        // per key its items; in delivery, the end of its items
    uint32_t* order = nullptr;        // the key numbers by key bytes, for delivery
    SortPos* delivery = nullptr;      // the items in delivery order: the pointers, or its own array
    SortPos* own_delivery = nullptr;  // that array where the sort is laid out in runs
    char* keys = nullptr;             // per key its bytes, then room for a record number
    char* ring = nullptr;             // the keys of the items that wait for their key number
    uint64_t ring_hash[kSortDictionaryAhead] = {};
    uint32_t mask = 0;        // the table's slots now, less one
    uint32_t most_slots = 0;  // the slots it may grow to
    int32_t most = 0;         // keys it holds
    int32_t capacity = 0;     // items it holds: those of every run laid out
    int32_t keys_found = 0;
    int32_t items = 0;
    int32_t resolved = 0;      // items with their key number; the others wait in the ring
    int32_t first_number = 0;  // the record number of item 0; item i has first_number + i
    int32_t next = 0;          // the next place in the pointers to deliver
    int32_t rank = 0;          // the key (by rank) whose items are being delivered
};

// Engine-wide state of the sort: one sort at a time.
struct SortState {
    int16_t key_length = 0;
    int16_t recno_length = 0;
    int16_t item_size = 0;
    // 0 in memory, else the runs laid out for (2 to 300), then the runs still merged;
    // -1 when finished or freed.
    int16_t planned_runs = -1;
    int16_t runs_written = 0;
    int32_t last_run_bytes = 0;   // bytes of the last run written; the others hold bytes_per_run
    int32_t capacity = 0;         // items per run; after an in-memory sort, items to deliver
    int32_t count = 0;            // items in memory; during in-memory delivery, the next one
    int32_t bytes_per_run = 0;    // capacity * item size
    char* storage = nullptr;      // capacity + 1 item slots; slot capacity is the spare
    SortPos* pointers = nullptr;  // capacity + 1 offsets into storage, in the current order
    SortRun* runs = nullptr;      // one per planned run
    int32_t buffer_bytes = 0;     // bytes of each run's merge buffer, whole items
    int32_t items_per_buffer = 0;
    int16_t current_run = 0;    // the run whose item s4get gave last
    int16_t first_get = 0;      // 1 from s4init until the first s4get
    int16_t spool = -1;         // handle of the spool file, -1 when none is open
    WrittenTail spool_written;  // the spool's writes, which go front to back
    // The name the spool file had, for messages; empty for a file that never had one.
    char spool_name[16] = {};
    ArenaState saved_arena;   // the arena as s4init found it
    int16_t arena_saved = 0;  // 1 while saved_arena holds a state to give back
    // What s4sort_ptrs is ordering, for s4greater and s4swap.
    SortPos* sorting = nullptr;
    int16_t sorting_key_length = 0;
    // Whether the sort counts the distinct keys as it orders them (asked for by
    // s4count_distinct before the last batch is sorted), and their number in the batch that
    // s4sort_ptrs ordered last; -1 where the way it took does not tell.
    bool counting = false;
    int32_t sorted_distinct = -1;
    // After an in-memory sort: its distinct keys, -1 when not counted.
    int32_t distinct = -1;
    // The batch that s4sort_ptrs ordered last came in order: its pointers are in storage order.
    bool ordered = false;
    // Every run written so far begins at or above the last key of the run before it (chain_key):
    // the merge then gives the runs one after the other, with no selection.
    bool chained = false;
    char chain_key[kNtxMaxKeyLength] = {};
    SortTree tree;
    SortDictionary dict;
    // The memory of the pieces' ordering, taken and faulted in on the helper while the storage
    // fills (s4order_ahead), kept for every batch of the sort, given back by s4free.
    char* order_memory = nullptr;
    size_t order_bytes = 0;
    bool order_in_use = false;
    // Where a sort that the user waits for (the last batch, before the first item) tells how
    // far it is; null for none.
    U4Progress* progress = nullptr;
};
extern SortState sort_state;

// The sort's steps.
// Copies an item into the next free slot of the storage, a full storage spilled first.
int16_t s4store(const void* key, const void* record_number);
// The dictionary: s4dict_put keeps an item (1), or leaves the mode, the items so far stored in
// the order added (0), or fails so (-1, the sort freed, reported). s4dict_deliver orders the
// kept items for delivery (0; or, where its delivery array cannot be had, leaves the mode as
// s4dict_put does and returns what s4dict_leave does); s4dict_next gives the next (null after the
// last); s4dict_free gives its memory back. Whether a sort may use it: not where its memory is kept
// to the arena.
int16_t s4dict_put(const void* key, const void* record_number);
int16_t s4dict_leave();
// Takes the dictionary's block now rather than at the first put, so that the puts that follow
// need no memory from the system (where it cannot be had, the mode is left as the first put
// would leave it): 0, or -1 as s4dict_put.
int16_t s4dict_ready();
// Gives the items in the ring their key numbers: 0 (still in the mode, or left it with every
// item stored), or -1 as s4dict_put.
int16_t s4dict_flush();
int16_t s4dict_deliver();
void s4dict_next(const char** out);
void s4dict_free();
bool s4dict_possible();
// Lays out the storage, pointers and runs in the arena, the pointers set to storage order
// unless lay is false (then s4lay_pointers does it before the first item is stored): the first
// one, since s4store lays each next one (and the one behind it) as its item comes.
int16_t s4alloc(int16_t runs, int32_t count, int16_t item_size, bool lay = true);
void s4lay_pointers();
int16_t s4spill(int32_t n, bool final);
int16_t s4refill(int16_t run_index);
// Sets the merge to the first item of every run written, each run's buffer filled afresh: 0, or
// -1 with the sort ended (reported).
int16_t s4merge_start();
void s4sort_ptrs(SortPos* pointers, int32_t n, int16_t key_length);
// The two ways s4sort_ptrs orders pointers[0, n) (same order, no sentinel set): by key
// pieces in memory beside the arena (16 bytes an item at most: the leading key bytes' varying
// bits packed in one number beside the item's offset, or with its rank in 8 bytes where both
// fit; for at most block items at a time;
// up to kSortPieceBlocks blocks are sorted so and merged), for batches of kSortPieceMinimum
// items or more (false, nothing changed, when there would be more blocks or the memory cannot
// be had), else by the quicksort. The block keeps the pieces within 48 MB beside the sort's
// own memory. The pieces' radix sort needs as many pieces again: for the whole batch when
// both fit in one block's memory, else for groups of equal leading bytes of up to room items
// (larger ones, and the top level then, sort by comparison; so do all without that memory).
// A batch too large for that whose items lie in storage order is sorted instead in ranges of
// its leading key bytes, each of at most half a block, with no merge and no limit of blocks.
constexpr int32_t kSortPieceMinimum = 256;
constexpr int32_t kSortPieceBlock = 3000000;
constexpr int32_t kSortPieceBlocks = 4;
constexpr int32_t kSortPieceRoom = 262144;
bool s4piece_sort(SortPos* pointers, int32_t n, int16_t key_length, int32_t block = kSortPieceBlock,
                  int32_t room = kSortPieceRoom);
// The bytes that the piece sort asks for to order a batch of n items (at most).
size_t s4piece_bytes(int32_t n);
// Takes the memory that ordering a full batch of the storage asks for, and has it faulted in
// on the helper thread, so that the ordering finds it ready instead of waiting for the system
// to clear each page; only a hint (without it, the ordering asks the system as ever).
void s4order_ahead();
// Memory for the ordering: the block taken ahead where it is as large, else one from the system
// (null when it cannot be had); s4order_give gives back what s4order_memory gave.
void* s4order_memory(size_t bytes);
void s4order_give(void* memory);
// Before those, a batch with few distinct keys (at most kSortDistinctMost, and one in
// kSortDistinctShare items) whose items lie one behind the other in storage order is counted
// out by key (a few bytes an item beside the arena): true when it was, else false with nothing
// changed.
constexpr int32_t kSortDistinctMost = 4096;
constexpr int32_t kSortDistinctShare = 32;
bool s4distinct_sort(SortPos* pointers, int32_t n, int16_t key_length);
// First of all, a batch whose items lie one behind the other in storage order and whose keys
// ascend in at most kSortAscendingMost stretches (each key at least the one before it) is left
// as it is (one stretch) or merged from them: true when it was, else false with nothing changed.
// Keys in no order end its pass within a few items.
constexpr int32_t kSortAscendingMost = 32;
bool s4ascending_sort(SortPos* pointers, int32_t n, int16_t key_length);
// The same for a batch of n items in the storage bound for the spool file, its pointers as
// stored: two stretches or more are merged straight into the spool through buffer (size bytes,
// written in whole), with lowest and highest set to its lowest and highest item (0); the items
// in order already are left as they lie (2); else nothing is done (1). -1 after a failed write
// (reported, the sort ended).
int16_t s4ascending_spool(int32_t n, char* buffer, int32_t size, const char** lowest,
                          const char** highest);
void s4quick_sort(SortPos* pointers, int32_t n, int16_t key_length);
bool s4greater(int32_t i, int32_t j);
void s4swap(int32_t i, int32_t j);
// Creates the spool file in the current folder, with no name on the disk while it is open (a
// file without one, or one whose name is removed at once): the handle, with name (16 bytes,
// starting "T4") keeping the name it had or made empty; -1 after error 100.
int16_t s4temp_create(char* name);
// Reports code for the spool file: its lines name it, or the folder of a file without a name.
void s4spool_report(int16_t code);
// Positions the spool file; a seek that misses is reported (150) and ends the sort.
int16_t s4spool_seek(int32_t offset);
// Writes count bytes at the spool file's position, in pieces of kSortSpoolPiece bytes: 0, or -1
// after error 160, the sort ended. The disk starts on them at once, and the page cache gives
// back what lies well behind, so that a spool of a gigabyte does not take a gigabyte of fresh
// memory from the system (and push the table out of the cache) only to be read once.
constexpr int32_t kSortSpoolPiece = 65520;
int16_t s4spool_write(const char* source, int32_t count);
// Items gathered in order into a buffer of whole spool pieces, which goes out each time it
// fills, so that a run goes out in the same writes however it was ordered.
struct SpoolGather {
    char* buffer;
    int32_t size;
    int32_t filled = 0;
    // Adds an item (it may straddle two fills): 0, or -1 after the spool's report.
    int16_t put(const char* from, size_t item) {
        while (item > 0) {
            const size_t part = std::min(item, size_t(size - filled));
            std::memcpy(buffer + filled, from, part);
            filled += static_cast<int32_t>(part);
            from += part;
            item -= part;
            if (filled == size) {
                filled = 0;
                if (s4spool_write(buffer, size) < 0) return -1;
            }
        }
        return 0;
    }
    // Writes what is left: 0, or -1 after the report.
    int16_t finish() {
        const int32_t left = filled;
        filled = 0;
        return left > 0 ? s4spool_write(buffer, left) : 0;
    }
};
// Reads up to count bytes of the spool file at offset, in one system call: the number read,
// or -1 after the report (150 for an offset that cannot be reached), the sort ended. The page
// cache gives back what was read, which the merge reads once.
int32_t s4spool_read(int64_t offset, char* destination, int32_t count);
// The most that a refill reads in one call, so that the pages it passes through are few and
// the same for each piece.
constexpr int32_t kSortSpoolReadPiece = 8 << 20;
// The merge's selection: s4tree_build sets the tree up over every run still merged;
// s4tree_replay puts run i back after its next item changed. The winner is tree.node[0].
void s4tree_build();
void s4tree_replay(int16_t run_index);

// One level buffer of the bottom-up build: as much as a cached block, the page image last.
inline constexpr int32_t kLevelBufferSize = 1036;
inline constexpr int32_t kLevelPageOffset = 12;
// The I/O buffer sizes that the rebuild tries, largest first.
inline constexpr int32_t kRebuildLargeBuffer = 63488;
inline constexpr int32_t kRebuildSmallBuffer = 8192;
// The size of the tree's own write buffer.
inline constexpr int32_t kTreeWriteBuffer = 1 << 20;

// Keys built while a pack moves the records, for the first index of its table: the key compiled
// for it, the job with its set-up, memory plan and sort, and the arena as the rebuild would
// find it after the pack (where the rebuild gives it back to).
struct PackKeys {
    bool live = false;  // collecting, or collected and waiting for the rebuild
    // A key or a put failed: nothing more is taken, and the collection is given back on the
    // caller's thread (i4pack_keys_live), not on the helper's where the take may run.
    bool failed = false;
    int16_t table = -1;
    char* program = nullptr;
    RebuildJob job;
    ArenaState arena;
};

// Engine-wide state of the rebuild: the scratch region from the system, held where the arena
// holds no set-up of the sort, from the check before a pack to the rebuild's end; while a
// plan runs in it, outside keeps the arena's own state.
struct ReindexState {
    char* scratch = nullptr;
    int32_t scratch_size = 0;
    int32_t scratch_taken = 0;  // the most of it that a plan laid out there has taken
    bool in_scratch = false;
    ArenaState outside;
    PackKeys pack_keys;
    int64_t memory_bound = -1;  // the most the region may hold, as asked; -1: not asked
    // The region's populate waits until a sort leaves its dictionary of few keys (or one
    // starts that cannot use it): while the keys stay few, the region is never touched.
    bool populate_pending = false;
};
extern ReindexState reindex_state;

// The rebuild of one index, success or not cleaned up after: 0, or -1 after the report. Its
// steps in their order: begin (the set-up, the size check, the memory plan, the side buffer),
// collect, build the tree, finish (the writer flushed, the header), and end,
// which cleans up after whatever rc the steps gave (the sort freed, the buffers given back, the
// index flushed and unlocked, or written back with its lock kept) and returns the rebuild's
// result.
int16_t i4rebuild(RebuildJob& job);
int16_t i4rebuild_begin(RebuildJob& job);
// The part of begin after the set-up: the size check, the memory plan and the side buffer.
int16_t i4rebuild_plan(RebuildJob& job);
int16_t i4rebuild_finish(RebuildJob& job);
int16_t i4rebuild_end(RebuildJob& job, int16_t rc);
// Everything the rebuild needs that does not depend on the records: the key compiled afresh
// (the old program kept when that fails), the key type, length and page geometry, the blank
// record's sort key length. The selected table must be the index's table.
int16_t i4rebuild_setup(RebuildJob& job);
// Gives the job a key length and its page geometry; the sort compares keys of that length.
void i4job_key_length(RebuildJob& job, int16_t key_length);
// Takes the level buffers and the I/O buffer and lays out the sort: 0, or -1 after error 1000.
int16_t i4plan_memory(RebuildJob& job);
// The buffer records are read and pages written through, and its size: the set-up's I/O
// buffer, else the side buffer, else none (0).
char* i4stream_buffer(const RebuildJob& job);
int32_t i4stream_size(const RebuildJob& job);
int16_t i4collect(RebuildJob& job);
int16_t i4build_tree(RebuildJob& job);
int16_t i4push_entry(RebuildJob& job, uint8_t* entry);
// Plans the shape of a tree of keys keys into the job, before the first page is written: every
// leaf at one depth, each level of the fewest pages, every page full but the last two of a
// level, which share their keys evenly (the first the larger half) where the last would hold
// fewer than half_page. 0, or -1 when the plan needs more levels than the level buffers.
int16_t i4plan_tree(RebuildJob& job, int32_t keys);
int16_t i4write_header(const RebuildJob& job);
// The level buffers of a build of count keys, max_items a page.
int16_t i4levels(int32_t count, int16_t max_items);
int16_t i4setup_sort(RebuildJob& job, int32_t size);
// The plan's set-ups in their order (the large I/O buffer, the small one, none) in the memory
// the arena lends now: 0 when one fits, else -1 (the caller puts the arena back).
int16_t i4try_setups(RebuildJob& job);
// The scratch region. i4scratch_size: the bytes for the I/O buffer and an in-memory sort of
// count items, at most a quarter of the physical memory and 1 GB. i4scratch_reserve holds a
// region of at least size bytes (0, or -1 when the system has none; nothing is reported).
// i4scratch_plan lays out the job's plan in the region instead of the arena (0, or -1 with
// the arena as it was); i4scratch_leave puts the arena back. i4scratch_holds_sort: whether the
// region's bound holds the I/O buffer and an in-memory sort of count items.
int32_t i4scratch_size(int32_t count, int16_t sort_key_length);
bool i4scratch_holds_sort(int32_t count, int16_t sort_key_length);
int16_t i4scratch_reserve(int32_t size);
int16_t i4scratch_plan(RebuildJob& job);
void i4scratch_leave();
// i4scratch_prepare_pending: the region's populate starts at i4scratch_populate_pending, when
// the sort first needs its storage (nothing if it never does, or if none is pending).
void i4scratch_prepare_pending();
void i4scratch_populate_pending();
// The index file that the job's rebuild would write stays within the 32-bit page offsets of
// the format: 0, or -1 after error 300.
int16_t i4check_index_size(const RebuildJob& job);

// The rebuild of the index whose keys the pack collected (i4pack_keys_live), for job (a fresh
// job of that index): the set-up made as ever, then the tree built from the collected sort. Where
// the collection does not fit the set-up (another key form, another number of keys), it is
// dropped and the rebuild reads the table. Cleaned up after as i4rebuild is: 0, or -1.
int16_t i4rebuild_collected(RebuildJob& job);
// The index whose keys the pack collected, -1 for none.
int16_t i4pack_keys_index();

// The key of the current record as the job builds it, sort key length bytes (padded with
// blanks when the expression gives fewer); null after a failed evaluation.
char* i4rebuild_key(const RebuildJob& job, char* program);
