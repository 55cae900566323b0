// The rebuild's engine-wide state.
#include "engine/reindex/reindex.h"

ReindexState reindex_state;

void reindex_reset() {
    reindex_state = ReindexState{};
}
