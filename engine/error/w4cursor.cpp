// The hardware cursor and its shape.
#include "engine/error/error.h"
#include "engine/error/screen.h"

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
