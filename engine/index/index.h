// Index layer: NTX indexes, the shared page cache, the index lock.
//
// What it holds. ntx_format.h: the file format, read and written field by field: a header page
// at offset 0 (its first 280 bytes the header image: signature, version, root, free list, key
// geometry, the key expression, the unique flag), then 1024-byte key pages and free pages. This
// header: the open index (IndexSlot, in a pool; a table's indexes are a list through it), the
// block pool of cached pages shared by every index, and the operations: open and select, the
// key's form, the page cache and each index's current path, positioning and skip, insertion
// with page splits, removal with freed pages, the lock, flush and close, and the tree checker.
//
// Invariants of a key page. Entries 0 to count - 1 hold keys of key_length bytes in ascending
// order, compared as unsigned bytes (never cut at a NUL); equal keys only where the index is not
// unique. The offset table of max_items + 1 entries is a permutation of the slots; an insertion
// or removal reorders it and writes one slot. A page is a leaf when the child of entry 0 is 0;
// a branch page of count keys has count + 1 children, the last in entry count (written with a
// zero record number and zero key bytes). The tree is at most kNtxMaxDepth levels deep. Free
// pages form a list from the header's free list, apart from the tree, ending in 0.
//
// Data flow. The open reads and checks the header image, compiles the key expression and
// judges its form on a blank record. The first operation that reads pages takes the lock (one
// byte at u4lock_base): the header image is read again, and when its version differs from the
// one seen, another program has changed the file and every cached page of the index is dropped.
// Pages are read into the block pool as a path descends from the root; the current path holds
// the pages from the root to the position, the released list the pages left behind, which the
// cache evicts first. A change marks its pages dirty and sets the header's version to the one
// seen + 1. The flush writes the dirty pages, then the header image when its version changed,
// then gives up the lock; the close flushes and frees what the slot owns.
//
// Failures. Whatever comes from the file is checked where it is read or first relied on (the
// header at the open and at every lock, a page as it enters the cache, a free-list link, a page
// that no sound tree holds met on the way): a damaged file is error 320 with the file name, and
// the operation fails with -1 and leaves the cache consistent. Error 950 (u4fatal) remains for
// the engine's own structures found inconsistent, which no file can cause.
#pragma once

#include <cstdint>

#include "engine/index/ntx_format.h"

// One open index: an element of the index pool.
struct IndexSlot {
    int16_t next, prev;  // the indexes of one table
    char* file_name;     // canonical name, owned; null in a free slot
    int16_t handle;      // open file, -1 when closed
    int16_t locked;      // -1 while this program holds the index lock
    int16_t table_ref;   // the table the index belongs to, -1 for none
    char* key_program;   // the compiled key expression, owned
    int16_t path;        // deepest page of the current path (block pool), -1 for none
    int16_t released_oldest;
    int16_t released_newest;
    int16_t released_count;
    int16_t released_limit;  // stay the cache's victim while this many pages are released
    char key_type;           // the key's type on a blank record, at open and at each rebuild
    int16_t (*filter)();     // asked before a key is added; null for none
    int16_t seen_version;    // header version as of the last lock, header write or open
    int32_t append_pos;      // where the next appended page goes; 0: at the file length
    NtxHeader header;        // the header image; the working copy while locked
};

// One cached page: an element of the block pool, on its index's path or released list.
struct BlockSlot {
    int16_t next, prev;
    int16_t dirty;     // the page differs from the file
    int32_t page_pos;  // file offset of the page
    int16_t cur;       // current entry, 0 to count
    uint8_t page[kNtxPageSize];
};

// Engine-wide state of the index layer.
struct IndexState {
    char* pool = nullptr;          // HandlePool of IndexSlot
    char* block_pool = nullptr;    // HandlePool of BlockSlot
    int16_t eviction_cursor = -1;  // the index where the search for a victim page begins
};
extern IndexState index_state;
int16_t index_start();  // creates the index and page pools
void index_reset();     // closes every open index without writing and frees the pools

// The block pool itself, for the pool functions (h4add, h4free, ...).
inline char** b4pool() {
    return &index_state.block_pool;
}

// Addresses of pool elements; valid until the next allocation from the same pool. Null for a
// number outside the pool.
IndexSlot* i4slot(int16_t index);
BlockSlot* b4slot(int16_t block);

// What a key expression gives on a blank record, and what an index header must say for it:
// decided here once, for the open and for the rebuild.
struct IndexKeyForm {
    char type = 0;            // 'C', 'N' (numbers and numeric fields' text), 'D' (dates), 'L'
    int32_t text_length = 0;  // the key's length up to its first NUL
    // The header's key length: the key's length, 8 for a date, a lone numeric field's width,
    // 17 for any other number; not yet held against the format's limits.
    int32_t key_length = 0;
    int16_t key_decimals = -1;  // a numeric key's decimals (the field's, else 2); -1: the header's
    bool as_number = false;     // a numeric key built in the number form, not as a field's text
};
// Evaluates program once on the blank current record of the selected table, which stays blank
// (the caller keeps the record when it must), and derives the form; key_expr is the
// expression's text, by which a lone numeric field is known. 0, or -1 after the evaluation's
// report.
int16_t i4key_form(char* program, const char* key_expr, IndexKeyForm* form);

// Opening and selecting. An index the selected table has open already, by its name or by
// another name of its file, is not opened again: its reference number is the result.
int16_t i4open(const char* name);
int16_t i4select(int16_t index);
int16_t i4lookup(const char* name);
// The open index of the selected table whose file is the open file handle names, or -1.
int16_t i4lookup_file(int16_t handle);
// The next older index of the same table, -1 after the oldest: with the table's newest index
// (d4index_newest) it walks the table's indexes.
int16_t i4next(int16_t index);
int16_t i4current();
int16_t i4filter(int16_t (*filter)());
const char* i4name(int16_t index);

// The page cache and the current path.
int16_t b4get(int16_t index);
int16_t b4write(int16_t index, int16_t block);
int16_t b4free_all(int16_t index);
// b4down: the new path head; -1 nothing below (or no such index), -2 after a report, -3 no
// block. b4up: the new path head; -1 at the root, -2 no path (or no such index).
int16_t b4down(int16_t index, int16_t direction);
int16_t b4up(int16_t index);
int16_t b4leaf(int16_t index);
uint8_t* b4entry(int16_t index);
int16_t i4successor(int16_t index);

// Positioning and stepping in key order. The i4 operations take the index lock with the
// engine's lock wait flag and leave it held; b4search and b4move work on the current path only.
// A search text is NUL-terminated and compared as unsigned bytes over the smaller of its length
// and key_length. The _bytes forms take the compared length instead of a text, so that a key
// holding NUL bytes is compared whole (length key_length) and never cut at its first NUL.
// Results: b4search and i4seek 0 equal over the whole key, 1 equal over the shorter length,
// 2 on a greater key, 3 after the last key; i4seek_record also 4 (the key's run of equal keys
// lacks the record and reaches the end); negative for a failure (-2: the lock is held elsewhere).
int16_t b4search(int16_t index, const char* text);
int16_t b4search_bytes(int16_t index, const void* key, int16_t length);
int32_t b4move(int16_t index, int32_t n);
int16_t i4seek(int16_t index, const char* text);
int16_t i4seek_bytes(int16_t index, const void* key, int16_t length);
int16_t i4seek_record(int16_t index, const char* key, int32_t record_number);
int16_t i4seek_record_bytes(int16_t index, const void* key, int16_t length, int32_t record_number);
int16_t i4top(int16_t index);
int16_t i4bottom(int16_t index);
// Compares two keys over key_length bytes as unsigned bytes: negative, 0 or positive.
int16_t i4keycmp(int16_t index, const void* a, const void* b);
// Moves n keys forward (n > 0) or backward: the number of keys moved with the sign of n, 0 for an
// empty index, -n on failure.
int32_t i4skip(int16_t index, int32_t n);

// Key insertion. i4add takes key_length bytes of key (compared whole, NUL bytes included):
// 0 added, 1 a unique index already holds the key, 2 the index already holds this key with this
// record, the filter's non-zero value, or -1 after a reported failure.
int16_t i4add(int16_t index, const void* key, int32_t record_number);
// Inserts an entry (item_size bytes) at cur of the path head, splitting full pages upward and
// growing a new root when the root splits: 0, or -1.
int16_t b4add(int16_t index, const uint8_t* entry);
// Page primitives on the path head: insert an entry at a position (0 to count), remove the entry
// at cur (the new count, plus 1 when the removed entry had a child; -1 with an empty path).
void b4insert(int16_t index, const uint8_t* entry, int16_t position);
int16_t b4remove(int16_t index);

// The tree checker: walks the index from its root through the pages as this program sees them
// (cached pages first, else the file) and checks what every reader relies on: page offsets,
// counts, offset tables, key order across the whole tree, child links, no page reached twice,
// and a free list apart from the tree that ends in 0. With ascending_records, equal keys must
// also come in ascending record order, as a fresh rebuild writes them. Returns the number of
// keys, or -1 with the first violation (page offset and entry) in message, or -2 when a page
// (or the file's length) could not be read, which says nothing of the tree. Takes no lock and
// changes nothing; call it while the index is locked or nobody else changes the file.
// With visit, every key is handed to it in index order as the walk passes it (key_length bytes
// and the record number), so that a caller sees the very entries checked; after a violation
// the keys handed so far are to be dropped.
// With leaves, it also tells at which depths the leaves lie: the tree is read the same either
// way, but the programs that share the files require every leaf at one depth, and their key
// additions can break a tree whose leaves are not.
using I4CheckVisit = void (*)(void* context, const uint8_t* key, int32_t record_number);
struct I4CheckLeaves {
    int32_t at_depth[kNtxMaxDepth + 1] = {};  // leaves at each depth, the root's being 1
    // How many depths hold leaves: 1 where every leaf lies at one depth.
    int32_t depths() const {
        int32_t n = 0;
        for (int32_t leaves : at_depth)
            n += leaves != 0 ? 1 : 0;
        return n;
    }
};
int32_t i4check(int16_t index, bool ascending_records, char* message, int32_t message_size,
                I4CheckVisit visit = nullptr, void* context = nullptr,
                I4CheckLeaves* leaves = nullptr);

// Key removal. i4remove: 0 removed, 1 the index does not hold that key with that record
// number, -1 failure. remove_key takes out the entry at the path head's position (a leaf) and
// frees the page when it empties; remove_reference takes a freed child out of the path head's
// page; b4free_page puts the path head's page on the free list and leaves it. 0 or -1.
int16_t i4remove(int16_t index, const void* key, int32_t record_number);
int16_t remove_key(int16_t index);
int16_t remove_reference(int16_t index);
int16_t b4free_page(int16_t index);
// i4add without asking the filter, for a key that was in the index before: results as i4add's.
int16_t i4add_key(int16_t index, const void* key, int32_t record_number);

// The key of the index for the current record: key_length bytes and a NUL in the expression
// work area, valid until the next evaluation; null after the evaluation has reported.
char* i4key(int16_t index);

// Lock, flush and close.
int16_t i4lock(int16_t index, int16_t wait);
int16_t i4flush(int16_t index);
// The flush's writes without the unlock: the dirty pages, and the header when this program
// changed it; the lock stays held. i4sync also makes the file durable. 0, or -1 after the report.
int16_t i4write_back(int16_t index);
int16_t i4sync(int16_t index);
int16_t i4close(int16_t index);
// The header image as a pack finds it under the lock (kNtxHeaderSize bytes), and the image put
// back as the one this program saw last, so that a rebuild continued from a journal writes the
// very header the stopped one would have (its version is the image's + 1).
void i4header_image(int16_t index, uint8_t* image);
int16_t i4header_rebase(int16_t index, const uint8_t* image);
// Takes an index that cannot be closed off its table without writing anything: its pages are
// dropped, its file closed and its slot freed. For the table close, which must end.
void i4discard(int16_t index);
