// Showing a window in front of the others, taking it off the screen, and copying a window's
// rectangle between the screen and a buffer.
#include <cstring>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/error/window_internal.h"

namespace {

// The size in bytes of the rectangle as it stands, two bytes a cell: 25 rows by 80 columns give
// 4000. w4expand and w4shrink call this after each change, so area_bytes follows the rectangle
// then in force.
void measure(Window* w) {
    w->area_bytes = static_cast<int16_t>(int32_t(w->height) * w->width * 2);
}

// Copies count bytes between the screen at byte position pos and the buffer, cut at the
// ends of the screen memory.
void transfer(int32_t pos, char* buffer, int32_t count, bool to_screen) {
    const ScreenGeometry& g = error_state.screen;
    if (pos < 0) {
        // Subtracting the negative position moves the buffer forward past the cells before the
        // screen's start: at pos -4 the copy skips 4 buffer bytes, shortens count by 4 and starts
        // at screen byte 0.
        buffer -= pos;
        count += pos;
        pos = 0;
    }
    if (pos + count > g.bytes) count = g.bytes - pos;
    if (count <= 0 || g.address == nullptr) return;
    if (to_screen)
        std::memcpy(g.address + pos, buffer, size_t(count));
    else
        std::memcpy(buffer, g.address + pos, size_t(count));
}

void copy_rectangle(int16_t window, char* buffer, bool to_screen) {
    Window* w = w4record(window);
    if (w == nullptr || buffer == nullptr) return;
    const ScreenGeometry& g = error_state.screen;
    int32_t row_bytes = int32_t(w->width) * 2;
    if (row_bytes <= 0) return;
    for (int32_t i = 0; i < w->height; ++i) {
        // With 160 bytes to a screen row, a window at top 2, left 10 starts at 2 * 160 + 20 = 340.
        int32_t pos = (int32_t(w->top) + i) * g.row_bytes + int32_t(w->left) * 2;
        transfer(pos, buffer, row_bytes, to_screen);
        // The buffer advances by a full row even when transfer cut the copy, so saving and
        // restoring keep the same layout.
        buffer += row_bytes;
    }
}

}  // namespace

// The record normally holds the text area inside the frame. This widens it to the framed rectangle
// until the matching w4shrink, and a window without a frame is left alone by both.
void w4expand(Window* w) {
    if (w->frame == nullptr) return;
    w->top = int16_t(w->top - 1);
    w->left = int16_t(w->left - 1);
    w->height = int16_t(w->height + 2);
    w->width = int16_t(w->width + 2);
    measure(w);
}

void w4shrink(Window* w) {
    if (w->frame == nullptr) return;
    w->top = int16_t(w->top + 1);
    w->left = int16_t(w->left + 1);
    w->height = int16_t(w->height - 2);
    w->width = int16_t(w->width - 2);
    measure(w);
}

// Replaces the buffer with one for the framed rectangle and returns 0, or -1 when there is none. A
// framed text area of 3 by 20 needs 5 * 22 * 2 = 220 bytes. The old contents are lost.
int16_t w4new_buffer(Window* w, char** buffer) {
    u4free(*buffer);
    *buffer = nullptr;
    w4expand(w);
    int32_t bytes = int32_t(w->height) * w->width * 2;
    w4shrink(w);
    if (bytes <= 0) return -1;
    if (bytes > 65520) u4fatal(kErrMemory, "w4buffers");  // more than one block can hold
    *buffer = static_cast<char*>(u4alloc(static_cast<uint16_t>(bytes)));
    return *buffer == nullptr ? -1 : 0;
}

// Only buffers the window already has are renewed, so resizing never gives a window a buffer it
// did not ask for.
void w4reallocate_buffers(Window* w) {
    // Both buffers keep their place in the record; the pool does not move meanwhile.
    if (w->contents != nullptr) w4new_buffer(w, &w->contents);
    if (w->save_under != nullptr) w4new_buffer(w, &w->save_under);
}

void w4save(int16_t window, char* buffer) {
    copy_rectangle(window, buffer, false);
}

void w4restore(int16_t window, const char* buffer) {
    // Casting const away is sound here because with to_screen true the buffer is only read.
    copy_rectangle(window, const_cast<char*>(buffer), true);
}

// Saves or restores a window's framed rectangle (its frame included).
static void save_framed(int16_t window, Window* w, char* buffer) {
    w4expand(w);
    w4save(window, buffer);
    w4shrink(w);
}

static void restore_framed(int16_t window, Window* w, const char* buffer) {
    w4expand(w);
    w4restore(window, buffer);
    w4shrink(w);
}

// Brings a window to the front and selects it, the selected window if the index is negative. The
// order matters: the old front's cells are saved, then the cells this window will cover, and only
// then is anything drawn.
void w4activate(int16_t window) {
    ErrorState& s = error_state;
    if (window < 0) window = s.selected_window;
    if (w4record(window) == nullptr) return;
    w4select(window);
    Window* w = w4record(window);
    if (window == s.front_window && w->shown) return;
    // A window with an output handle is selected but never drawn.
    if (w->output_handle >= 0) return;

    Window* front = w4record(s.front_window);
    if (front != nullptr && front->shown) {
        w4select(s.front_window);
        // This window may be about to cover the old front, whose current cells are needed to
        // repaint it later. Without a contents buffer nothing is copied.
        save_framed(s.front_window, front, front->contents);
        w4select(window);
    }

    // From here to w4shrink the record is the framed rectangle, so the frame can be drawn from row
    // 0, column 0.
    w4expand(w);
    if (w->top < 0 || w->left < 0 || w->height < 0 || w->width < 0) {
        if (w->top < 0) w->top = 0;
        if (w->left < 0) w->left = 0;
        if (w->height < 0) w->height = int16_t(s.screen.rows - w->top);
        if (w->width < 0) w->width = int16_t(s.screen.columns - w->left);
        measure(w);
        // The buffers are measured on the framed rectangle, which w now is.
        const char* frame = w->frame;
        // With the frame still set, w4new_buffer would expand the rectangle a second time and
        // measure two rows and two columns too many.
        w->frame = nullptr;
        w4reallocate_buffers(w);
        w->frame = frame;
    }
    w4save(window, w->save_under);

    // A window that is shown but behind others gets its saved cells back. One that was taken off
    // the screen is drawn afresh, even if it has a contents buffer.
    if (w->contents != nullptr && w->shown) {
        w4restore(window, w->contents);
    } else {
        w4clear(0);
        if (w->frame != nullptr) {
            int32_t text_attribute = w->text_attribute;
            w->text_attribute = w->frame_attribute;
            w4frame(w->frame, 0, 0, int16_t(w->height - 1), int16_t(w->width - 1));
            w->text_attribute = text_attribute;
        }
        if (w->title != nullptr) {
            int32_t text_attribute = w->text_attribute;
            w->text_attribute = w->title_attribute;
            int16_t column = w->title_column;
            // A negative column centres the title over the framed width: 6 characters in 22
            // columns start at column 8.
            if (column < 0) column = int16_t((w->width - int16_t(std::strlen(w->title))) / 2);
            w4write_str(w->title_row, column, w->title);
            w->text_attribute = text_attribute;
        }
    }
    w4shrink(w);
    w->shown = 1;

    if (window != s.front_window) {
        // The list runs from the rearmost window to the front one. If the rearmost is moving, its
        // successor must be read before h4move changes the links.
        if (window == s.first_window) s.first_window = h4next(s.windows, window);
        h4move(&s.windows, s.front_window, window, kLinkAfter);
        s.front_window = window;
    }
}

// Takes a shown window off the screen and moves it to the rear of the list. It stays defined, so
// w4activate can show it again.
void w4deactivate(int16_t window) {
    ErrorState& s = error_state;
    int16_t remembered = s.selected_window;
    if (window < 0) window = s.selected_window;
    Window* w = w4record(window);
    if (w == nullptr || !w->shown) return;
    bool was_front = window == s.front_window;

    w4select(s.front_window);
    Window* front = w4record(s.front_window);
    if (front != nullptr && front->shown && front->contents != nullptr) {
        // Saved before the screen changes, because the repaint below may draw the front window
        // from this buffer.
        save_framed(s.front_window, front, front->contents);
    }

    w4select(window);
    w->shown = 0;
    if (window != s.first_window) {
        // The window behind becomes the front one, and has to be looked up before the move.
        if (window == s.front_window) s.front_window = h4prev(s.windows, window);
        h4move(&s.windows, s.first_window, window, kLinkBefore);
        s.first_window = window;
    }

    // Nothing lies over the front window, so putting back the cells it covered is enough.
    // Otherwise its area is blanked and the shown windows that have contents are repainted from
    // rear to front, so nearer ones overwrite those behind.
    if (was_front && w->save_under != nullptr) {
        restore_framed(window, w, w->save_under);
    } else {
        w4expand(w);
        w4clear(0);
        w4shrink(w);
        for (int16_t k = s.first_window; k >= 0; k = h4next(s.windows, k)) {
            Window* other = w4record(k);
            if (!other->shown || other->contents == nullptr) continue;
            restore_framed(k, other, other->contents);
        }
    }

    // The selection goes to the front window if it is on the screen, else back to the one selected
    // at entry.
    Window* now_front = w4record(s.front_window);
    if (now_front != nullptr && now_front->shown)
        w4select(s.front_window);
    else
        w4select(remembered);
}
