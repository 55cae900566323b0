// Index layer: NTX indexes, the shared page cache, the index lock.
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
    char key_type;           // result type of the key at open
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

// Addresses of pool elements; valid until the next allocation from the same pool. Null for a
// number outside the pool.
IndexSlot* i4slot(int16_t index);
BlockSlot* b4slot(int16_t block);

// Opening and selecting.
int16_t i4open(const char* name);
int16_t i4select(int16_t index);
int16_t i4lookup(const char* name);
int16_t i4current();
int16_t i4filter(int16_t (*filter)());
const char* i4name(int16_t index);

// The page cache and the current path.
int16_t b4get(int16_t index);
int16_t b4write(int16_t index, int16_t block);
int16_t b4free_all(int16_t index);
int16_t b4down(int16_t index, int16_t direction);
int16_t b4up(int16_t index);
int16_t b4leaf(int16_t index);
uint8_t* b4entry(int16_t index);
int16_t i4successor(int16_t index);

// The key of the index for the current record: key_length bytes and a NUL in the expression
// work area, valid until the next evaluation; null after the evaluation has reported.
char* i4key(int16_t index);

// Lock, flush and close.
int16_t i4lock(int16_t index, int16_t wait);
int16_t i4flush(int16_t index);
int16_t i4close(int16_t index);
// Takes an index that cannot be closed off its table without writing anything: its pages are
// dropped, its file closed and its slot freed. For the table close, which must end.
void i4discard(int16_t index);
