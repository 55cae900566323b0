// The memory of the pieces' ordering, taken ahead: faulted in on the helper thread while the
// storage fills, so that ordering a batch does not wait for the system to clear its pages.
#include "engine/file/platform.h"
#include "engine/reindex/reindex_internal.h"

void s4order_ahead() {
    SortState& s = sort_state;
    if (s.order_memory != nullptr || s.capacity < kSortPieceMinimum) return;
    const size_t bytes = s4piece_bytes(s.capacity);
    s.order_memory = static_cast<char*>(os::alloc(bytes));
    if (s.order_memory == nullptr) return;
    s.order_bytes = bytes;
    os::populate_ahead(s.order_memory, bytes);
}

void* s4order_memory(size_t bytes) {
    SortState& s = sort_state;
    if (s.order_memory != nullptr && !s.order_in_use && bytes <= s.order_bytes) {
        s.order_in_use = true;
        return s.order_memory;
    }
    return os::alloc(bytes);
}

void s4order_give(void* memory) {
    SortState& s = sort_state;
    if (memory != nullptr && memory == s.order_memory) {
        s.order_in_use = false;
        return;
    }
    os::free(memory);
}
