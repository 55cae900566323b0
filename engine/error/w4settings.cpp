// Settings of the selected window: attributes, frame, title, buffers, size and output handle.
#include "engine/error/error.h"
#include "engine/error/window_internal.h"

// Sets the text attribute and returns the one in force. A negative value only reads it, and -1
// comes back when no window is selected.
int32_t w4attribute(int32_t attribute) {
    Window* w = w4selected();
    if (w == nullptr) return -1;
    if (attribute >= 0) w->text_attribute = attribute;
    return w->text_attribute;
}

// The frame is taken from inside the window: 25 by 80 at 0,0 becomes a text area of 23 by 78 at
// 1,1. The outer rectangle stays the same, so existing buffers still fit. Swapping one frame for
// another moves nothing.
void w4border(const char* frame, int32_t attribute) {
    Window* w = w4selected();
    if (w == nullptr) return;
    if (w->frame == nullptr && frame != nullptr) {
        w->top = int16_t(w->top + 1);
        w->left = int16_t(w->left + 1);
        w->height = int16_t(w->height - 2);
        w->width = int16_t(w->width - 2);
    } else if (w->frame != nullptr && frame == nullptr) {
        w->top = int16_t(w->top - 1);
        w->left = int16_t(w->left - 1);
        w->height = int16_t(w->height + 2);
        w->width = int16_t(w->width + 2);
    }
    w->frame = frame;
    w->frame_attribute = attribute;
}

// Row and column count from the framed rectangle's corner, and a negative column centres the
// title. Only the pointer is kept, so the text must last until the window is drawn.
void w4title(int16_t row, int16_t column, const char* text, int32_t attribute) {
    Window* w = w4selected();
    if (w == nullptr) return;
    w->title_row = row;
    w->title_column = column;
    w->title = text;
    w->title_attribute = attribute;
}

int16_t w4buffer_contents() {
    Window* w = w4selected();
    return w == nullptr ? -1 : w4new_buffer(w, &w->contents);
}

// Gives w4activate somewhere to keep the covered cells, which w4deactivate puts back.
int16_t w4buffer_save_under() {
    Window* w = w4selected();
    return w == nullptr ? -1 : w4new_buffer(w, &w->save_under);
}

// Zero or a negative width only reads the current one. A real change renews the buffers, whose
// size depends on it.
int16_t w4width(int16_t width) {
    Window* w = w4selected();
    if (w == nullptr) return -1;
    if (width > 0 && width != w->width) {
        w->width = width;
        w4reallocate_buffers(w);
    }
    return w->width;
}

int16_t w4height(int16_t height) {
    Window* w = w4selected();
    if (w == nullptr) return -1;
    if (height > 0 && height != w->height) {
        w->height = height;
        w4reallocate_buffers(w);
    }
    return w->height;
}

// A handle of 0 or more keeps w4activate from drawing the window, and -1 lifts that. Anything
// lower only reads the current handle.
int16_t w4handle(int16_t handle) {
    Window* w = w4selected();
    if (w == nullptr) return -1;
    int16_t old = w->output_handle;
    if (handle >= -1) w->output_handle = handle;
    return old;
}
