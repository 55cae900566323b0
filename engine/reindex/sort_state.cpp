// The sort's engine-wide state.
#include "engine/reindex/reindex_internal.h"

SortState sort_state;

void sort_reset() {
    s4free();
    sort_state = SortState{};
}
