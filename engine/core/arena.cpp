// The arena: one block of system memory obtained once; scratch pieces are taken from the
// bottom up and given back by resetting to a mark or restoring a saved state.
#include "engine/core/core.h"
#include "engine/file/platform.h"

int32_t m4setup(int32_t size, int32_t minimum, int32_t step) {
    ArenaState& a = core_state.arena;
    a.total = a.free = a.mark = 0;
    if (minimum > size || step <= 0) {
        step = 1;
        minimum = size;
    }
    if (size == 0) return 0;
    for (int32_t attempt = size; attempt >= minimum && attempt > 0; attempt -= step) {
        // The system hands out whole 16-byte paragraphs.
        void* block = os::alloc(size_t((attempt + 15) / 16) * 16);
        if (block != nullptr) {
            os::free(a.base);
            a.base = static_cast<char*>(block);
            a.total = a.free = a.mark = attempt;
            m4reset();
            return attempt;
        }
    }
    return -2;
}

void m4reset() {
    ArenaState& a = core_state.arena;
    a.free = a.mark = a.total;
}

int32_t m4avail() {
    return core_state.arena.free;
}

void m4mark() {
    core_state.arena.mark = core_state.arena.free;
}

void m4release() {
    core_state.arena.free = core_state.arena.mark;
}

void* m4take(int32_t size, uint16_t count) {
    ArenaState& a = core_state.arena;
    int64_t bytes = int64_t(size) * count;
    int32_t used = a.total - a.free;
    int32_t skip = count > 1 ? 16 - used % 16 : 0;
    if (bytes < 0 || bytes + skip > a.free) return nullptr;
    a.free -= static_cast<int32_t>(bytes) + skip;
    return a.base + used + skip;
}

void m4save(ArenaState* record) {
    *record = core_state.arena;
}

void m4restore(const ArenaState* record) {
    core_state.arena = *record;
}
