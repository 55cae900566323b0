// Engine start-up in its fixed order (tables, windows, indexes and pages, the expression work
// area, then the arena) and the reset of every subsystem: the one place that sees every layer.
#include "engine/engine.h"

#include "engine/core/limits.h"

int16_t d4init() {
    if (core_state.init_pending == 0) return -1;
    core_state.init_pending = 0;
    if (table_start() < 0) return -1;
    error_state.last_error = 0;
    if (w4init(kWindowPoolSize) < 0) return -1;
    if (index_start() < 0) return -1;
    if (expr_start() < 0) return -1;
    m4setup(kArenaSize, kArenaMinimum, kArenaMaximum);  // without an arena the engine still works
    return 0;
}

void engine_reset() {
    sort_reset();  // first: it removes a spool file and gives the arena back
    reindex_reset();
    index_reset();
    table_reset();
    expr_reset();  // also the number conversions
    error_reset();
    core_reset();
    os::reset();
}
