// Index layer: NTX indexes, the shared page cache, the index lock.
#pragma once

#include <cstdint>

struct IndexSlot {
    int16_t next, prev;
    char placeholder[508];
};
struct BlockSlot {
    int16_t next, prev;
    char placeholder[1036];
};

// Engine-wide state of the index layer.
struct IndexState {
    char* pool = nullptr;        // HandlePool of IndexSlot
    char* block_pool = nullptr;  // HandlePool of BlockSlot
    int16_t eviction_cursor = -1;
};
extern IndexState index_state;
int16_t index_start();  // creates the index and page pools
void index_reset();
