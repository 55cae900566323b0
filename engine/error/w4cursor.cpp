// The hardware cursor, its shape, and the end of the program through the window system.
#include "engine/error/error.h"
#include "engine/error/screen.h"
#include "engine/file/platform.h"

void w4cursor(int16_t row, int16_t column) {
    Window* w = w4selected();
    if (w == nullptr) return;
    if (row < 0 || column < 0) {
        // Parked below the window's text, outside the visible columns.
        screen::set_cursor(static_cast<uint8_t>(24 + w->top),
                           static_cast<uint8_t>((column + w->left) % 256));
        return;
    }
    screen::set_cursor(static_cast<uint8_t>(w->top + row), static_cast<uint8_t>(w->left + column));
}

void w4cursor_shape(int16_t first, int16_t last) {
    if (screen::video_mode().mode == screen::kModeMonochrome) {
        first = int16_t(first * 12 / 7);
        last = int16_t(last * 12 / 7);
    }
    screen::set_cursor_shape(first, last);
}

void w4exit(int16_t status) {
    w4select(error_state.error_window);
    if (w4selected() != nullptr) w4cursor(23, 0);
    os::exit(status);
}
