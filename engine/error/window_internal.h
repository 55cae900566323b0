// Helpers that the window operations share.
#pragma once

#include <cstdint>

#include "engine/error/error.h"

// Grows a framed window to its framed rectangle for drawing, saving and restoring, and back.
void w4expand(Window* window);
void w4shrink(Window* window);
// Allocates again, for the window's framed rectangle, whichever buffers it has.
void w4reallocate_buffers(Window* window);
// A fresh buffer for the window's framed rectangle (the old one freed); 0, or -1 on failure.
int16_t w4new_buffer(Window* window, char** buffer);
// Whether the window is defined and not yet closed.
bool w4listed(int16_t window);
