// The reporter's and the window system's engine-wide state.
#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/error/screen.h"

// Holds the error and window state, looks window records up by number, with null for one outside
// the table, and resets state and screen together.
ErrorState error_state;

namespace {
thread_local bool quiet = false;
}  // namespace

void u4error_quiet(bool hold_back) {
    quiet = hold_back;
}

bool u4error_quieted() {
    return quiet;
}

Window* w4record(int16_t window) {
    if (window < 0 || error_state.windows == nullptr) return nullptr;
    if (window >= h4capacity(error_state.windows)) return nullptr;
    return h4ptr<Window>(error_state.windows, window);
}

Window* w4selected() {
    return w4record(error_state.selected_window);
}

void error_reset() {
    if (error_state.windows != nullptr) {
        // The buffers go before the table, since only its records hold their pointers.
        for (int16_t w = error_state.first_window; w >= 0; w = h4next(error_state.windows, w)) {
            Window* rec = h4ptr<Window>(error_state.windows, w);
            u4free(rec->contents);
            u4free(rec->save_under);
        }
        h4destroy(&error_state.windows);
    }
    error_state = ErrorState{};
    // The flag is thread_local, so this clears it for the calling thread only.
    quiet = false;
    screen::reset();
}
