// The end of a sort: its spool file closed (it has no name left to remove), its memory given
// back.
#include "engine/core/core.h"
#include "engine/file/file.h"
#include "engine/reindex/reindex_internal.h"

void s4free() {
    SortState& s = sort_state;
    if (s.spool >= 0) {
        os::close(s.spool);
        s.spool = -1;
    }
    if (s.arena_saved) {
        m4restore(&s.saved_arena);  // gives back everything taken since s4init
        s.arena_saved = 0;
    }
    s4dict_free();
    if (s.order_memory != nullptr) {
        os::populate_wait();  // the helper may still be faulting it in
        os::free(s.order_memory);
        s.order_memory = nullptr;
        s.order_bytes = 0;
        s.order_in_use = false;
    }
    s.pointers = nullptr;
    s.storage = nullptr;
    s.runs = nullptr;
    s.planned_runs = -1;
    s.first_get = 0;  // nothing is left to sort: a later s4get gives none, s4put reports 950
}
