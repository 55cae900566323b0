// The core's engine-wide state, and its reset to the state before start-up.
#include "engine/core/core.h"
#include "engine/file/platform.h"

CoreState core_state;

void core_reset() {
    os::free(core_state.arena.base);
    core_state = CoreState{};
}
