// The block pool shared by all indexes: taking a block (evicting a released page when the pool
// is full), writing a page back, and dropping all pages of one index.
#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/index/index.h"
#include "engine/table/table.h"

namespace {

// From the cursor's index on, the first index in cyclic order that holds released pages; when
// none does, the walk is back where it started and ends there. The walk is bounded by the
// pool's size, so that it ends even when it never comes back to where it started.
int16_t victim_index(int16_t start) {
    int16_t at = start;
    int32_t steps = h4capacity(index_state.pool);
    while (i4slot(at)->released_count <= 0 && steps-- > 0) {
        int16_t next = i4successor(at);
        if (next < 0) break;
        at = next;
        if (at == start) break;
    }
    return at;
}

void evict_from(int16_t victim) {
    IndexSlot* ix = i4slot(victim);
    int16_t oldest = ix->released_oldest;
    if (oldest < 0) u4fatal(kErrOverwritten, "b4get");
    if (b4slot(oldest)->dirty) b4write(victim, oldest);  // freed either way
    ix = i4slot(victim);
    ix->released_oldest = h4free(b4pool(), oldest);
    if (ix->released_oldest < 0) ix->released_newest = -1;
    ix->released_count--;
    if (ix->released_count < ix->released_limit) index_state.eviction_cursor = i4successor(victim);
}

}  // namespace

int16_t i4successor(int16_t index) {
    IndexSlot* ix = i4slot(index);
    if (ix == nullptr) return -1;
    if (ix->prev >= 0) return ix->prev;
    // An index of no table has no place in the cycle over the tables' index lists: the walk
    // goes on with the first table that has indexes.
    int16_t table = d4table_next(ix->table_ref);
    if (table < 0) table = d4table_first();
    for (int32_t steps = d4table_count(); table >= 0 && steps >= 0; --steps) {
        int16_t first = d4index_newest(table);
        if (first >= 0) return first;
        table = d4table_next(table);
        if (table < 0) table = d4table_first();
    }
    return index;
}

int16_t b4get(int16_t index) {
    if (h4free_head(index_state.block_pool) >= h4capacity(index_state.block_pool)) {
        if (index_state.eviction_cursor < 0 || i4slot(index_state.eviction_cursor) == nullptr)
            index_state.eviction_cursor = index;
        int16_t victim = victim_index(index_state.eviction_cursor);
        index_state.eviction_cursor = victim;
        if (i4slot(victim)->released_count > 0) evict_from(victim);
    }
    int16_t block = h4alloc(b4pool(), i4slot(index)->path);
    if (block < 0) return -1;
    i4slot(index)->path = block;
    return block;
}

int16_t b4write(int16_t index, int16_t block) {
    IndexSlot* ix = i4slot(index);
    BlockSlot* b = b4slot(block);
    b->dirty = 0;
    return u4write_at(ix->handle, b->page_pos, b->page, kNtxPageSize, kErrWrite, ix->file_name);
}

int16_t b4free_all(int16_t index) {
    IndexSlot* ix = i4slot(index);
    while (ix->path >= 0) {
        if (b4slot(ix->path)->dirty && b4write(index, ix->path) < 0) return -1;
        ix = i4slot(index);
        ix->path = h4free(b4pool(), ix->path);
    }
    while (ix->released_newest >= 0) {
        if (b4slot(ix->released_newest)->dirty && b4write(index, ix->released_newest) < 0)
            return -1;
        ix = i4slot(index);
        ix->released_newest = h4free(b4pool(), ix->released_newest);
        ix->released_count--;
    }
    ix->released_oldest = -1;
    ix->released_count = 0;
    return 0;
}
