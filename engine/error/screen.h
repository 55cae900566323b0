// The screen and keyboard seam: an in-memory text screen of 25 rows by 80 columns with a
// hardware cursor, the few video services the windows need, and the console key. A person
// sees the screen whenever a key is awaited.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "engine/core/limits.h"

namespace screen {

inline constexpr int16_t kRows = kScreenRows;
inline constexpr int16_t kColumns = kScreenColumns;

// Key bytes with a meaning of their own: Enter (also what ended input gives), Escape (the first
// byte of a terminal's key sequence), and 0 before the scan code of an extended key.
inline constexpr int16_t kKeyEnter = 13;
inline constexpr uint8_t kKeyEscape = 27;
inline constexpr uint8_t kKeyExtended = 0;

// Attribute bytes: the foreground colour in bits 0 to 2 and brightness in bit 3, the background
// in bits 4 to 6, blinking in bit 7. Blank screen cells carry kAttrNormal (grey on black).
inline constexpr uint8_t kAttrNormal = 0x07;
inline constexpr uint8_t kAttrColour = 0x07;
inline constexpr uint8_t kAttrBright = 0x08;
inline constexpr uint8_t kAttrBackground = 0x70;
inline constexpr uint8_t kAttrBlink = 0x80;

// Video modes: the colour text mode that the screen starts in, and the monochrome adapter's.
inline constexpr int16_t kModeColour = 3;
inline constexpr int16_t kModeMonochrome = 7;
// The cursor's scan lines at start-up.
inline constexpr int16_t kCursorFirstLine = 6;
inline constexpr int16_t kCursorLastLine = 7;

// The video mode and the number of screen columns.
struct VideoMode {
    int16_t mode;
    int16_t columns;
};
VideoMode video_mode();

// Screen memory: kRows x kColumns cells of two bytes, the character then its attribute.
uint8_t* memory();

// Places the hardware cursor (8-bit row and column; outside the screen hides it).
void set_cursor(uint8_t row, uint8_t column);
// Sets the scan lines of the cursor.
void set_cursor_shape(int16_t first, int16_t last);

// Scrolls the rectangle of screen rows r0..r1 and columns c0..c1 up by lines (down for a
// negative count), filling with blanks of the attribute; 0, or a count of the rectangle's
// height or more, blanks it. The rectangle is cut at the screen's edges.
void scroll(int16_t lines, int16_t r0, int16_t c0, int16_t r1, int16_t c1, uint8_t attribute);

// Shows the screen, then reads one key byte (0 to 255): on a terminal from the controlling
// terminal, raw; off one (or without a controlling terminal) the key is Enter at once.
int16_t await_key();
// Reads the next key byte without showing the screen (the scan code of an extended key).
int16_t next_key();

// The screen as it is shown: for a terminal in colour, else as plain lines.
std::string render(bool terminal);

// The test double: scripted keys (read before the terminal), the screen's cells and cursor,
// and the video mode.
void push_keys(std::initializer_list<int> bytes);
int pending_keys();
uint8_t character(int row, int column);
uint8_t attribute(int row, int column);
std::string row_text(int row);  // the row's 80 characters
int cursor_row();
int cursor_column();
int16_t cursor_first_line();
int16_t cursor_last_line();
void set_video_mode(int16_t mode);
// The screen and the cursor as they were shown at the last key wait.
struct Shown {
    uint8_t cells[kRows * kColumns * 2];
    int cursor_row, cursor_column;
    int waits;  // key waits since the reset
    std::string row_text(int row) const;
};
const Shown& last_shown();
// The terminal is treated as gone: once the scripted keys are used up, every key is Enter
// (tests never wait on a person at a terminal); kept across resets.
void end_input();
// Blank screen (attribute 7), cursor at the top left, no scripted keys, colour mode.
void reset();

}  // namespace screen
