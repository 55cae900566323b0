// The rebuild's engine-wide state: the scratch region and the keys a pack collected.
#include "engine/core/core.h"
#include "engine/file/file.h"
#include "engine/reindex/reindex_internal.h"

ReindexState reindex_state;

void reindex_reset() {
    os::populate_wait();
    os::free(reindex_state.scratch);
    os::free(reindex_state.pack_keys.job.side_buffer);
    u4free(reindex_state.pack_keys.program);
    reindex_state = ReindexState{};
}
