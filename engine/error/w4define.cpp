// Window start-up, definition, selection and closing.
#include <algorithm>

#include "engine/core/core.h"
#include "engine/core/limits.h"
#include "engine/error/error.h"
#include "engine/error/screen.h"

// Creates the window pool once; later calls return 0 at once. The error window is defined here
// over the whole screen, rows 0 to 24 and columns 0 to 79. w4define calls back into this function,
// but the pool exists by then, so the recursion stops.
int16_t w4init(int16_t count) {
    if (error_state.windows == nullptr) {
        int16_t size = static_cast<int16_t>(sizeof(Window));
        if (h4create(&error_state.windows, std::max<int16_t>(count, 1), size, kPoolGrowthStep) < 0)
            return -1;
        int16_t w = w4define(0, 0, kScreenRows - 1, kScreenColumns - 1);
        if (w < 0) return -1;
        error_state.error_window = w;
    }
    return 0;
}

// Defines a window from inclusive corners, selects it and returns its index, or -1 on failure.
// Nothing is drawn until w4activate.
int16_t w4define(int16_t r0, int16_t c0, int16_t r1, int16_t c1) {
    if (w4init(kWindowPoolDefault) < 0) return -1;
    int16_t w = h4alloc(&error_state.windows, -1);
    if (w < 0) return -1;
    // A new window is not shown yet, so it joins at the rear and leaves the front window in place.
    if (error_state.first_window >= 0)
        h4add(&error_state.windows, error_state.first_window, w, kLinkBefore);
    error_state.first_window = w;
    if (error_state.front_window < 0) error_state.front_window = w;
    w4select(w);

    Window* win = w4record(w);
    win->output_handle = -1;
    win->text_attribute = screen::kAttrNormal;

    screen::VideoMode video = screen::video_mode();
    // A last row or column before the first one means up to the screen's edge.
    if (r1 < r0) r1 = kScreenRows - 1;
    if (c1 < c0) c1 = static_cast<int16_t>(video.columns - 1);
    ScreenGeometry& g = error_state.screen;
    g.columns = video.columns;
    // 80 columns give 160 bytes a row and, over 25 rows, 4000 bytes in all.
    g.row_bytes = static_cast<int16_t>(2 * video.columns);
    g.rows = kScreenRows;
    g.segment = video.mode == screen::kModeMonochrome ? 0xB000 : 0xB800;
    g.address = screen::memory();
    g.retrace_wait = video.mode == screen::kModeMonochrome ? 0 : 1;
    g.bytes = static_cast<int16_t>(g.row_bytes * g.rows);

    win->top = r0;
    win->left = c0;
    win->height = static_cast<int16_t>(r1 - r0 + 1);
    win->width = static_cast<int16_t>(c1 - c0 + 1);
    win->area_bytes = static_cast<int16_t>(win->height * win->width * 2);
    return w;
}

// Returns the previous selection so that callers can put it back. A negative index changes
// nothing, which makes w4select(-1) a plain query.
int16_t w4select(int16_t window) {
    int16_t previous = error_state.selected_window;
    if (window >= 0 && w4record(window) != nullptr) error_state.selected_window = window;
    return previous;
}

// Whether the window is defined and not yet closed.
bool w4listed(int16_t window) {
    for (int16_t w = error_state.first_window; w >= 0; w = h4next(error_state.windows, w))
        if (w == window) return true;
    return false;
}

// Frees the window's buffers and its record without touching the screen, so a shown window is
// deactivated first, as w4popup_list does. An index no longer in the list is ignored, which keeps
// a second close from freeing again.
void w4close(int16_t window) {
    if (window < 0) window = error_state.selected_window;
    Window* win = w4record(window);
    if (win == nullptr || !w4listed(window)) return;
    u4free(win->contents);
    u4free(win->save_under);
    win->contents = win->save_under = nullptr;
    int16_t neighbour = h4free(&error_state.windows, window);
    if (error_state.first_window == window) error_state.first_window = neighbour;
    if (error_state.front_window == window) error_state.front_window = neighbour;
    // With no error window, the next error report writes a console message and ends the program.
    if (error_state.error_window == window) error_state.error_window = -1;
    // This comes last because front_window may just have moved to the neighbour.
    if (error_state.selected_window == window)
        error_state.selected_window = error_state.front_window;
}
