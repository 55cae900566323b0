// Error reporter and text windows: numbered errors shown in the error window.
//
// What it holds: the error table (error_table.h: every code with its fixed message, the codes
// by name in error_codes.h), the reporter, and the window system it draws into: a pool of
// windows over an in-memory screen of 25 rows by 80 columns (screen.h), which is shown to a
// person only when the reporter waits for a key. The error window is the first window, the
// whole screen without frame or buffers; it exists from start-up (w4init) on.
//
// Invariants:
// - A failure is reported once, where it is found: u4error shows the code, its message and the
//   detail lines (the file name, the routine's label, the expression), waits for a key and
//   returns; the caller then returns its failure value and its callers pass it up unreported.
// - The engine ends the program in two ways only, both through w4exit with status 1: u4fatal
//   (out of memory, 900 and 920, or one of the engine's own structures found inconsistent, 950)
//   and a report before the error window exists (the fixed 980 line). A damaged file is never
//   fatal: it is a reported failure like any other.
// - A report that returns takes the error window down again and puts back the window
//   selection it found; the cursor stays parked off the screen.
//
// Data flow: u4error or u4fatal, then the error window activated and cleared, the lines
// written, "Press a key ...", the screen drawn on a terminal or written as lines to standard
// error, one key (u4getkey), and the window taken down again or the program ended.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/core/core.h"
#include "engine/core/limits.h"
#include "engine/error/error_codes.h"

// Shows the error code, its message and the detail lines, waits for a key and returns it.
// Before the window system exists it writes one fixed line to the console and ends the
// program with status 1. The program-ending codes (900, 920, 950) are reported through
// u4fatal; should one reach u4error all the same, it too ends the program after the key.
int16_t u4error_list(int16_t code, std::span<const char* const> details);
template <class... Details>
int16_t u4error(int16_t code, Details... details) {
    const char* const lines[] = {details..., nullptr};
    return u4error_list(code, std::span<const char* const>(lines, sizeof...(Details)));
}

// Reports an error after which the program cannot go on (kErrMemory, kErrAllocation,
// kErrOverwritten) exactly as u4error shows it, waits for the key and ends the program with
// status 1. It never returns.
[[noreturn]] void u4fatal_list(int16_t code, std::span<const char* const> details);
template <class... Details>
[[noreturn]] void u4fatal(int16_t code, Details... details) {
    const char* const lines[] = {details..., nullptr};
    u4fatal_list(code, std::span<const char* const>(lines, sizeof...(Details)));
}

// The message of an error code, or null when the code is not in the error table.
const char* u4error_message(int16_t code);

// Waits for one key: a character 1 to 255, or an extended key's scan code times 256.
int16_t u4getkey();

// One text window, an element of the window pool. Top, left, height and width describe the
// text area; a frame lies one cell outside it on every side.
struct Window {
    int16_t next, prev;
    int16_t output_handle;  // -1 the screen, else a device window writing to this handle
    int16_t top, left;
    int16_t row, column;  // output position within the window
    int16_t width;
    int16_t area_bytes;  // height x width x 2 of the rectangle last measured
    int16_t height;
    int16_t shown;
    const char* frame;  // null, or 8 frame characters: top bottom left right, then 4 corners
    int32_t frame_attribute;
    int32_t text_attribute;
    char* contents;    // null, or the window's own image, frame included
    char* save_under;  // null, or the image of the screen beneath the window, frame included
    int16_t title_row, title_column;  // within the framed rectangle; column -1 centres
    const char* title;
    int32_t title_attribute;
};

// What the last window definition learnt of the screen.
struct ScreenGeometry {
    int16_t columns = 0;
    int16_t row_bytes = 0;
    int16_t rows = kScreenRows;
    int16_t bytes = 0;     // the end of the screen memory that is ever touched
    uint16_t segment = 0;  // B000h on a monochrome adapter, else B800h
    uint8_t* address = nullptr;
    int16_t retrace_wait = 0;
};

// The double-line box that the pop-up message box uses (code page 437).
inline constexpr char w4default_frame[8] = {'\xCD', '\xCD', '\xBA', '\xBA',
                                            '\xC9', '\xBB', '\xC8', '\xBC'};

// Engine-wide state of the reporter and the window system.
struct ErrorState {
    int16_t last_error = -1;
    int16_t error_window = -1;
    char* windows = nullptr;    // the window pool
    int16_t first_window = -1;  // bottom of the window list
    int16_t front_window = -1;  // top of the window list
    int16_t selected_window = -1;
    ScreenGeometry screen;
    const int32_t* record = nullptr;  // the record that the reports are about, or null
};
extern ErrorState error_state;
void error_reset();

// The record whose data the engine works on, for the reports made meanwhile: while set, every
// report shows "Record N" (N the number it points to when the report is made) after its own
// detail lines and before the system's reason, so that the user can find the record. Null
// clears it. A store only: the rebuild sets it around every record's key.
inline void u4error_record(const int32_t* record) {
    error_state.record = record;
}

// For work that is done again, with its reports, when it fails: while set, a report (other
// than a program-ending one) shows nothing, reads no key and leaves last_error as it was; the
// caller sees the failure in the result as always. The setting is the calling thread's own:
// work on a helper thread holds its reports back without holding back the main thread's.
// u4error_quieted: whether it is set for the calling thread.
void u4error_quiet(bool quiet);
bool u4error_quieted();

// The selected window's record, or null when none is selected.
Window* w4selected();
// A window's record, or null when the reference is outside the pool.
Window* w4record(int16_t window);

// Window start-up, definition and selection.
int16_t w4init(int16_t count);
int16_t w4define(int16_t r0, int16_t c0, int16_t r1, int16_t c1);
int16_t w4select(int16_t window);
void w4close(int16_t window);

// Showing and hiding windows; copying a window's rectangle to and from a buffer.
void w4activate(int16_t window);
void w4deactivate(int16_t window);
void w4save(int16_t window, char* buffer);
void w4restore(int16_t window, const char* buffer);

// Output into the selected window.
void w4clear(int16_t row);
void w4write(int16_t row, int16_t column, const char* text, int16_t count);
void w4write_str(int16_t row, int16_t column, const char* text);
void w4write_int(int16_t row, int16_t column, int16_t value, int16_t width);
void w4write_long(int16_t row, int16_t column, int32_t value, int16_t width);
void w4write_double(int16_t row, int16_t column, double value, int16_t width, int16_t decimals);
void w4write_here(const char* text);
void w4write_centre(int16_t row, const char* text);
void w4write_att(int16_t row, int16_t column, const char* text, int16_t count, int32_t attribute);
void w4repeat(int16_t row, int16_t column, char character, int16_t count);
void w4frame(const char* characters, int16_t r0, int16_t c0, int16_t r1, int16_t c1);
void w4scroll(int16_t lines);
void w4goto(int16_t row, int16_t column);
void w4position(int16_t row, int16_t column);
int16_t w4row();
int16_t w4col();

// The hardware cursor, and the end of the program.
void w4cursor(int16_t row, int16_t column);
void w4cursor_shape(int16_t first, int16_t last);
[[noreturn]] void w4exit(int16_t status);

// Settings of the selected window.
int32_t w4attribute(int32_t attribute);
void w4border(const char* frame, int32_t attribute);
void w4title(int16_t row, int16_t column, const char* text, int32_t attribute);
int16_t w4buffer_contents();
int16_t w4buffer_save_under();
int16_t w4width(int16_t width);
int16_t w4height(int16_t height);
int16_t w4handle(int16_t handle);

// A framed, centred message box: shows the title and the lines, waits for a key and
// returns it; -1 for a null title.
int16_t w4popup_list(const char* title, std::span<const char* const> lines);
template <class... Lines>
int16_t w4popup(const char* title, Lines... lines) {
    const char* const all[] = {lines..., nullptr};
    return w4popup_list(title, std::span<const char* const>(all, sizeof...(Lines)));
}

// The console realisation of the notice hook, which the tools install: one line on standard
// error. The status line (a lock wait, a phase's progress) is written in place on a terminal,
// cut to the terminal's width, rewritten there when its text changes and erased when it ends
// (or an error report comes); off a terminal it is written once, as a line. A phase's progress
// shows only once the phase has lasted progress_delay, and is rewritten at most once each
// progress_interval. A line of its own (a warning) is written whole on either, after the
// status line is erased.
enum class NoticeForm : uint8_t {
    none,    // nothing is shown
    status,  // the text becomes the status line
    line,    // the text is a line of its own
    ends,    // the status line ends; off a terminal, when one was written, the text follows it
};
struct NoticeText {
    NoticeForm form = NoticeForm::none;
    std::string text;  // without a line end
};
// A program's words for a notice and their form; terminal tells whether a person watches.
using NoticeWords = NoticeText (*)(const Notice& notice, bool terminal);
// The words of dbcrunch: a lock wait as the status line, erased on a terminal when the lock
// is granted and followed by a line of its end off one; progress on a terminal only, as what
// the phase does and its percentage; a warning as a line.
NoticeText u4notice_words(const Notice& notice, bool terminal);
// What one program's console shows of the notices.
struct NoticeConsole {
    NoticeWords words = u4notice_words;
    std::string status;  // the status line now shown, or last written off a terminal; "" none
    int32_t progress_delay = 1000;    // milliseconds a phase lasts before its progress shows
    int32_t progress_interval = 250;  // milliseconds at least between two rewrites of it
    std::string phase{};              // the phase whose progress comes now; "" none
    int64_t phase_start = 0;          // when its first notice came (os::monotonic_ms)
    int64_t progress_shown = 0;       // when its progress was last written
};
// The hook; its context is the program's NoticeConsole.
void u4notice_console(const Notice& notice, void* console);
