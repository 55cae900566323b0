// The index layer's engine-wide state.
#include "engine/core/core.h"
#include "engine/index/index.h"

IndexState index_state;

int16_t index_start() {
    if (h4create(&index_state.pool, 10, sizeof(IndexSlot), 5) < 0) return -1;
    if (h4create(&index_state.block_pool, 12, sizeof(BlockSlot), 5) < 0) return -1;
    return 0;
}

void index_reset() {
    h4destroy(&index_state.pool);
    h4destroy(&index_state.block_pool);
    index_state = IndexState{};
}
