// The index layer's engine-wide state.
#include "engine/core/core.h"
#include "engine/core/limits.h"
#include "engine/file/platform.h"
#include "engine/index/index.h"

// Owns two handle pools, one of index slots and one of page blocks: index_start creates them,
// index_reset tears them down, and i4slot and b4slot turn a slot number into a pointer.
IndexState index_state;

int16_t index_start() {
    if (h4create(&index_state.pool, kIndexPoolSize, sizeof(IndexSlot), kPoolGrowthStep) < 0)
        return -1;
    if (h4create(&index_state.block_pool, kBlockPoolSize, sizeof(BlockSlot), kPoolGrowthStep) < 0)
        return -1;
    return 0;
}

void index_reset() {
    // Open indexes (a slot in use holds its name) give back their memory and files unwritten.
    if (index_state.pool != nullptr) {
        for (int16_t i = 0; i < h4capacity(index_state.pool); ++i) {
            IndexSlot* ix = h4ptr<IndexSlot>(index_state.pool, i);
            if (ix->file_name == nullptr) continue;
            if (ix->handle >= 0) os::close(ix->handle);
            u4free(ix->key_program);
            u4free(ix->file_name);
        }
    }
    h4destroy(&index_state.pool);
    h4destroy(&index_state.block_pool);
    // Also puts fields such as eviction_cursor back to their initial values, so that no slot
    // number from the destroyed pools carries over.
    index_state = IndexState{};
}

// Checks the range only: a free slot still yields a pointer, so callers must test file_name to
// learn whether it is in use.
IndexSlot* i4slot(int16_t index) {
    if (index_state.pool == nullptr || index < 0 || index >= h4capacity(index_state.pool))
        return nullptr;
    return h4ptr<IndexSlot>(index_state.pool, index);
}

BlockSlot* b4slot(int16_t block) {
    if (index_state.block_pool == nullptr || block < 0 ||
        block >= h4capacity(index_state.block_pool))
        return nullptr;
    return h4ptr<BlockSlot>(index_state.block_pool, block);
}
