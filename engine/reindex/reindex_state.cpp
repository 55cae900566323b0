// The rebuild's engine-wide state: the scratch region.
#include "engine/file/file.h"
#include "engine/reindex/reindex_internal.h"

ReindexState reindex_state;

void reindex_reset() {
    os::free(reindex_state.scratch);
    reindex_state = ReindexState{};
}
