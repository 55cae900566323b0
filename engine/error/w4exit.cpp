// The end of the program through the window system: the cursor parked below the error window.
#include "engine/error/error.h"
#include "engine/file/platform.h"

void w4exit(int16_t status) {
    w4select(error_state.error_window);
    if (w4selected() != nullptr) w4cursor(23, 0);
    os::exit(status);
}
