// Linux realisation of the screen and keyboard seam: the text screen lives in memory and is
// shown on standard error when a key is awaited; keys come from the script, or from the
// controlling terminal when the screen is drawn on a terminal, and never from standard input.
#include "engine/error/screen.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>

#include "engine/file/platform.h"

namespace screen {
namespace {

// Code page 437 as Unicode code points; cell byte 0 shows as a blank.
constexpr std::array<uint16_t, 256> kCodePage437 = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0};
static_assert(kCodePage437[0xC9] == 0x2554 && kCodePage437[0xBC] == 0x255D &&
              kCodePage437[0xFF] == 0x00A0 && kCodePage437['~'] == '~');

// The adapter's colour numbers (blue 1, green 2, red 4) as the terminal's (red 1, blue 4).
constexpr std::array<int, 8> kAnsiColour = {0, 4, 2, 6, 1, 5, 3, 7};

// Terminal escape sequences of extended keys and their scan codes.
struct KeySequence {
    const char* tail;  // what follows the escape byte
    uint8_t scan;
};
// Scan codes of the extended keys that a terminal sends as sequences.
constexpr uint8_t kScanF1 = 0x3B, kScanF2 = 0x3C, kScanF3 = 0x3D, kScanF4 = 0x3E, kScanF5 = 0x3F,
                  kScanF6 = 0x40, kScanF7 = 0x41, kScanF8 = 0x42, kScanF9 = 0x43, kScanF10 = 0x44,
                  kScanF11 = 0x85, kScanF12 = 0x86;
constexpr uint8_t kScanHome = 0x47, kScanUp = 0x48, kScanPageUp = 0x49, kScanLeft = 0x4B,
                  kScanRight = 0x4D, kScanEnd = 0x4F, kScanDown = 0x50, kScanPageDown = 0x51,
                  kScanInsert = 0x52, kScanDelete = 0x53;
constexpr KeySequence kKeySequences[] = {
    {"[A", kScanUp},      {"[B", kScanDown},      {"[C", kScanRight},   {"[D", kScanLeft},
    {"[H", kScanHome},    {"[F", kScanEnd},       {"OH", kScanHome},    {"OF", kScanEnd},
    {"[1~", kScanHome},   {"[2~", kScanInsert},   {"[3~", kScanDelete}, {"[4~", kScanEnd},
    {"[5~", kScanPageUp}, {"[6~", kScanPageDown}, {"OP", kScanF1},      {"OQ", kScanF2},
    {"OR", kScanF3},      {"OS", kScanF4},        {"[11~", kScanF1},    {"[12~", kScanF2},
    {"[13~", kScanF3},    {"[14~", kScanF4},      {"[15~", kScanF5},    {"[17~", kScanF6},
    {"[18~", kScanF7},    {"[19~", kScanF8},      {"[20~", kScanF9},    {"[21~", kScanF10},
    {"[23~", kScanF11},   {"[24~", kScanF12},
};

struct ScreenState {
    uint8_t cells[kRows * kColumns * 2];
    uint8_t cursor_row = 0, cursor_column = 0;
    int16_t cursor_first = kCursorFirstLine, cursor_last = kCursorLastLine;
    int16_t mode = kModeColour;
    std::deque<uint8_t> script;   // keys the tests scripted
    std::deque<uint8_t> pending;  // bytes of a key already read from the terminal
    bool input_ended = false;
    bool input_closed = false;  // set by the tests: kept across resets
    Shown shown = {};
};

ScreenState& state() {
    static ScreenState s = [] {
        ScreenState fresh;
        for (int k = 0; k < kRows * kColumns; ++k) {
            fresh.cells[2 * k] = ' ';
            fresh.cells[2 * k + 1] = kAttrNormal;
        }
        return fresh;
    }();
    return s;
}

bool blank_character(uint8_t c) {
    return c == ' ' || c == 0;
}

void append_utf8(std::string& out, uint16_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The terminal's colour selection for an attribute byte: foreground in the low nibble (bit 3
// bright), background in bits 4 to 6, blinking in bit 7.
std::string colour(uint8_t attribute) {
    int fg = kAnsiColour[attribute & kAttrColour],
        bg = kAnsiColour[(attribute & kAttrBackground) >> 4];
    std::string s = "\x1b[0;";
    s += std::to_string((attribute & kAttrBright) ? 90 + fg : 30 + fg);
    s += ';';
    s += std::to_string(40 + bg);
    if (attribute & kAttrBlink) s += ";5";
    s += 'm';
    return s;
}

// The last row that shows anything: a character, or a coloured background on a terminal.
int last_shown_row(bool terminal) {
    const ScreenState& s = state();
    for (int r = kRows - 1; r >= 0; --r) {
        for (int c = 0; c < kColumns; ++c) {
            uint8_t ch = s.cells[(r * kColumns + c) * 2], at = s.cells[(r * kColumns + c) * 2 + 1];
            if (!blank_character(ch) || (terminal && (at & kAttrBackground) != 0)) return r;
        }
    }
    return -1;
}

void write_stderr(const std::string& text) {
    os::console_write(text.data(), text.size());
}

// The controlling terminal, from which keys are read while the screen is drawn on a terminal:
// opened at the first key wanted there, its own settings kept to be put back, and the raw
// settings (no echo, no signal keys, byte by byte) used meanwhile. Standard input is never read:
// it may be a script's data.
struct Terminal {
    int fd = -1;
    bool tried = false;  // the open was tried: it is not tried again
    bool raw = false;
    termios saved = {};
    termios raw_settings = {};
};
Terminal terminal;

// The controlling terminal's descriptor, or -1 when the program has none.
int controlling_terminal() {
    if (!terminal.tried) {
        terminal.tried = true;
        int fd;
        do
            fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0 && !::isatty(fd)) {
            ::close(fd);
            fd = -1;
        }
        terminal.fd = fd;
    }
    return terminal.fd;
}

// Reads one byte from the controlling terminal; its end (or a failing read) gives -1.
int read_byte() {
    unsigned char b;
    for (;;) {
        ssize_t n = ::read(terminal.fd, &b, 1);
        if (n == 1) return b;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

// Puts the controlling terminal in raw mode when it is not raw yet; true when it did.
bool enter_raw() {
    if (terminal.raw || controlling_terminal() < 0 ||
        ::tcgetattr(terminal.fd, &terminal.saved) != 0)
        return false;
    termios raw = terminal.saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    terminal.raw_settings = raw;
    terminal.raw = true;
    ::tcsetattr(terminal.fd, TCSANOW, &raw);
    return true;
}

void leave_raw() {
    if (!terminal.raw) return;
    ::tcsetattr(terminal.fd, TCSANOW, &terminal.saved);
    terminal.raw = false;
}

// Signals while the screen is drawn on the terminal and a key is awaited. One that ends the
// program gives the terminal its settings and a visible cursor back below the drawn screen,
// then the program ends as that signal ends it. A stop (SIGTSTP) does the same, then stops;
// when the program is continued the terminal is raw again and the prompt's row is written
// once more where the cursor now is, since the shell wrote below the screen meanwhile. Only
// async-signal-safe calls in the handlers.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kGuardedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};
constexpr size_t kGuardTextSize = 512;
struct SignalGuard {
    struct sigaction previous[std::size(kGuardedSignals)] = {};
    bool installed[std::size(kGuardedSignals)] = {};
    // Written to standard error before the program ends or stops: after the screen as drawn,
    // and after the prompt's row was written again.
    char below_drawn[kGuardTextSize] = {};
    size_t below_drawn_length = 0;
    char below_prompt[kGuardTextSize] = {};
    size_t below_prompt_length = 0;
    // Written when the program is continued after a stop: the prompt's row, the cursor on it.
    char resume[kGuardTextSize] = {};
    size_t resume_length = 0;
    volatile sig_atomic_t placed = 0;   // the screen is drawn and the cursor placed on it
    volatile sig_atomic_t stopped = 0;  // stopped with the cursor moved below: redraw on continue
    volatile sig_atomic_t redrawn = 0;  // the prompt's row was written again
};
SignalGuard guard;

void write_guard_text(const char* text, size_t length) {
    ssize_t ignored = ::write(STDERR_FILENO, text, length);
    (void)ignored;
}

void write_below() {
    if (!guard.placed) return;
    if (guard.redrawn)
        write_guard_text(guard.below_prompt, guard.below_prompt_length);
    else
        write_guard_text(guard.below_drawn, guard.below_drawn_length);
}

void end_by_signal(int signal_number) {
    if (terminal.raw) ::tcsetattr(terminal.fd, TCSANOW, &terminal.saved);
    write_below();
    // The handler was installed to reset itself: this ends the program with the signal.
    ::raise(signal_number);
}

// After a stop, or a continue without one (SIGSTOP cannot be caught): raw again, and the
// prompt's row written again when the cursor was moved away for the stop.
void resume_wait() {
    if (terminal.raw) ::tcsetattr(terminal.fd, TCSANOW, &terminal.raw_settings);
    if (guard.stopped) {
        guard.stopped = 0;
        write_guard_text(guard.resume, guard.resume_length);
        guard.redrawn = 1;
    }
}

void continue_by_signal(int) {
    const int saved_errno = errno;
    resume_wait();
    errno = saved_errno;
}

void stop_by_signal(int signal_number) {
    const int saved_errno = errno;
    if (terminal.raw) ::tcsetattr(terminal.fd, TCSANOW, &terminal.saved);
    if (guard.placed) {
        write_below();
        guard.stopped = 1;
    }
    // Stops as the signal stops any program; SIGCONT's handler runs when it goes on.
    struct sigaction stop = {}, mine = {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    ::sigaction(signal_number, &stop, &mine);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signal_number);
    ::sigaction(signal_number, &mine, nullptr);
    // A stop that did not happen (an orphaned process group ignores it) goes on all the same.
    resume_wait();
    errno = saved_errno;
}

// Copies a guard text into its buffer, cut to the buffer's size.
void keep_text(char* buffer, size_t& length, const std::string& text) {
    length = std::min(text.size(), kGuardTextSize);
    std::memcpy(buffer, text.data(), length);
}

// Installs the handlers for the wait; a signal that the program was told to ignore stays
// ignored.
void guard_signals(const std::string& below_drawn, const std::string& below_prompt,
                   const std::string& resume) {
    keep_text(guard.below_drawn, guard.below_drawn_length, below_drawn);
    keep_text(guard.below_prompt, guard.below_prompt_length, below_prompt);
    keep_text(guard.resume, guard.resume_length, resume);
    guard.placed = 0;
    guard.stopped = 0;
    guard.redrawn = 0;
    for (size_t k = 0; k < std::size(kGuardedSignals); ++k) {
        const int sig = kGuardedSignals[k];
        struct sigaction action = {};
        bool ending = std::find(std::begin(kEndingSignals), std::end(kEndingSignals), sig) !=
                      std::end(kEndingSignals);
        action.sa_handler = ending           ? end_by_signal
                            : sig == SIGTSTP ? stop_by_signal
                                             : continue_by_signal;
        action.sa_flags = ending ? static_cast<int>(SA_RESETHAND | SA_NODEFER) : 0;
        sigemptyset(&action.sa_mask);
        guard.installed[k] = false;
        if (::sigaction(sig, nullptr, &guard.previous[k]) != 0 ||
            guard.previous[k].sa_handler == SIG_IGN)
            continue;
        guard.installed[k] = ::sigaction(sig, &action, nullptr) == 0;
    }
}

// Holds the guarded signals while the screen and the cursor's place are written, or while the
// cursor goes back below the screen, so that a signal never finds the cursor half placed; then
// gives back the mask as it was (a caller may hold some of them itself).
sigset_t held_from;
void hold_signals(bool hold) {
    if (!hold) {
        ::sigprocmask(SIG_SETMASK, &held_from, nullptr);
        return;
    }
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kGuardedSignals)
        sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, &held_from);
}

void release_signals() {
    for (size_t k = 0; k < std::size(kGuardedSignals); ++k) {
        if (guard.installed[k]) ::sigaction(kGuardedSignals[k], &guard.previous[k], nullptr);
        guard.installed[k] = false;
    }
    guard.placed = 0;
}

// After an escape byte from a terminal: collects what arrives at once behind it and turns a
// known key sequence into 0 followed by the scan code; anything else stays a lone escape.
void translate_escape() {
    termios raw = terminal.raw_settings;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 1;  // a tenth of a second: a sequence arrives in one piece
    ::tcsetattr(terminal.fd, TCSANOW, &raw);
    std::string tail;
    while (tail.size() < 8) {
        int b = read_byte();
        if (b < 0) break;
        tail += static_cast<char>(b);
        if (tail.size() >= 2 && (b == '~' || (b >= 'A' && b <= 'Z'))) break;
    }
    ::tcsetattr(terminal.fd, TCSANOW, &terminal.raw_settings);
    for (const KeySequence& k : kKeySequences) {
        if (tail == k.tail) {
            state().pending = {kKeyExtended, k.scan};
            return;
        }
    }
    state().pending = {kKeyEscape};
}

// One key byte from the controlling terminal: raw, without echo or signal keys.
int16_t read_input() {
    ScreenState& s = state();
    if (!s.pending.empty()) {
        uint8_t b = s.pending.front();
        s.pending.pop_front();
        return b;
    }
    if (s.input_ended || s.input_closed) return kKeyEnter;
    // Keys come from a person at the terminal that shows the screen, or from nobody.
    if (!::isatty(STDERR_FILENO) || controlling_terminal() < 0) return kKeyEnter;
    bool mine = enter_raw();  // unless the key wait holds the terminal raw already
    int b = read_byte();
    if (b == kKeyEscape && terminal.raw) {
        translate_escape();
        b = s.pending.front();
        s.pending.pop_front();
    }
    if (mine) leave_raw();
    if (b < 0) {
        s.input_ended = true;  // a terminal that went away counts as the Enter key from now on
        return kKeyEnter;
    }
    return static_cast<int16_t>(b);
}

int16_t read_key() {
    ScreenState& s = state();
    if (!s.script.empty()) {
        uint8_t b = s.script.front();
        s.script.pop_front();
        return b;
    }
    return read_input();
}

}  // namespace

VideoMode video_mode() {
    return {state().mode, kColumns};
}

uint8_t* memory() {
    return state().cells;
}

void set_cursor(uint8_t row, uint8_t column) {
    state().cursor_row = row;
    state().cursor_column = column;
}

void set_cursor_shape(int16_t first, int16_t last) {
    state().cursor_first = first;
    state().cursor_last = last;
}

void scroll(int16_t lines, int16_t r0, int16_t c0, int16_t r1, int16_t c1, uint8_t attribute) {
    if (r0 < 0) r0 = 0;
    if (c0 < 0) c0 = 0;
    if (r1 > kRows - 1) r1 = kRows - 1;
    if (c1 > kColumns - 1) c1 = kColumns - 1;
    if (r0 > r1 || c0 > c1) return;
    int height = r1 - r0 + 1;
    if (lines >= height || -lines >= height) lines = 0;
    uint8_t* cells = state().cells;
    size_t span = static_cast<size_t>(c1 - c0 + 1) * 2;
    auto at = [&](int r) { return cells + (r * kColumns + c0) * 2; };
    if (lines > 0) {
        for (int r = r0; r + lines <= r1; ++r)
            std::memmove(at(r), at(r + lines), span);
    } else if (lines < 0) {
        for (int r = r1; r + lines >= r0; --r)
            std::memmove(at(r), at(r + lines), span);
    }
    int blank_from = lines > 0 ? r1 - lines + 1 : r0;
    int blank_to = lines < 0 ? r0 - lines - 1 : r1;
    for (int r = blank_from; r <= blank_to; ++r) {
        for (int c = c0; c <= c1; ++c) {
            cells[(r * kColumns + c) * 2] = ' ';
            cells[(r * kColumns + c) * 2 + 1] = attribute;
        }
    }
}

namespace {

// Row r as shown: for a terminal in colour, trailing blanks dropped; no line end.
void append_row(std::string& out, int r, bool terminal) {
    const ScreenState& s = state();
    int end = kColumns;  // cells up to here are shown
    while (end > 0) {
        uint8_t ch = s.cells[(r * kColumns + end - 1) * 2];
        uint8_t at = s.cells[(r * kColumns + end - 1) * 2 + 1];
        if (!blank_character(ch) || (terminal && (at & kAttrBackground) != 0)) break;
        --end;
    }
    int shown_attribute = -1;
    for (int c = 0; c < end; ++c) {
        uint8_t ch = s.cells[(r * kColumns + c) * 2], at = s.cells[(r * kColumns + c) * 2 + 1];
        if (terminal && at != shown_attribute) {
            out += colour(at);
            shown_attribute = at;
        }
        append_utf8(out, kCodePage437[ch]);
    }
}

}  // namespace

std::string render(bool terminal) {
    const ScreenState& s = state();
    int last = last_shown_row(terminal);
    bool cursor_visible = s.cursor_row < kRows && s.cursor_column < kColumns;
    if (terminal && cursor_visible && s.cursor_row > last) last = s.cursor_row;
    std::string out;
    for (int r = 0; r <= last; ++r) {
        append_row(out, r, terminal);
        out += terminal ? "\x1b[0m\r\n" : "\n";
    }
    return out;
}

int16_t await_key() {
    ScreenState& st = state();
    std::memcpy(st.shown.cells, st.cells, sizeof st.cells);
    st.shown.cursor_row = st.cursor_row;
    st.shown.cursor_column = st.cursor_column;
    ++st.shown.waits;
    if (!::isatty(STDERR_FILENO)) {
        // Nobody sees the screen on a terminal: its lines go out and the key is Enter at once
        // (or a key that the tests scripted).
        write_stderr(render(false));
        return read_key();
    }
    // Drawn below what the terminal already shows, so that it stays in its history; the
    // terminal cursor stands where the hardware cursor does while the key is awaited.
    const ScreenState& s = state();
    std::string drawn = render(true);
    int rows = 0;
    for (char ch : drawn)
        rows += ch == '\n';
    bool cursor_visible = s.cursor_row < rows && s.cursor_column < kColumns;
    // place: from below the drawn screen to the cursor; back: from the cursor to below the
    // screen. After a stop the shell has written below the screen: resume writes the cursor's
    // row again there, and from it back is the next line.
    std::string place, back, resume, back_resumed;
    if (cursor_visible) {
        int up = rows - s.cursor_row;
        std::string column;
        if (s.cursor_column > 0) column = "\x1b[" + std::to_string(s.cursor_column) + "C";
        place = "\x1b[" + std::to_string(up) + "A\r" + column;
        back = "\r\x1b[" + std::to_string(up) + "B";
        resume = "\r";
        append_row(resume, s.cursor_row, true);
        resume += "\x1b[0m\r" + column;
        back_resumed = "\r\n";
    } else {
        place = resume = "\x1b[?25l";
        back = back_resumed = "\x1b[?25h";
    }
    // Raw before the screen is drawn, so that no key typed on seeing it is echoed; a signal
    // meanwhile puts the terminal back before it ends or stops the program.
    guard_signals(back + "\x1b[0m", back_resumed + "\x1b[0m", resume);
    enter_raw();
    hold_signals(true);
    write_stderr(drawn + place);
    guard.placed = 1;
    hold_signals(false);
    int16_t key = read_key();
    hold_signals(true);
    guard.placed = 0;
    leave_raw();
    write_stderr((guard.redrawn ? back_resumed : back) + "\x1b[0m");
    release_signals();
    hold_signals(false);
    return key;
}

int16_t next_key() {
    return read_key();
}

void push_keys(std::initializer_list<int> bytes) {
    for (int b : bytes)
        state().script.push_back(static_cast<uint8_t>(b));
}

int pending_keys() {
    return static_cast<int>(state().script.size());
}

uint8_t character(int row, int column) {
    return state().cells[(row * kColumns + column) * 2];
}

uint8_t attribute(int row, int column) {
    return state().cells[(row * kColumns + column) * 2 + 1];
}

std::string row_text(int row) {
    std::string out;
    for (int c = 0; c < kColumns; ++c)
        out += static_cast<char>(character(row, c));
    return out;
}

int cursor_row() {
    return state().cursor_row;
}

int cursor_column() {
    return state().cursor_column;
}

int16_t cursor_first_line() {
    return state().cursor_first;
}

int16_t cursor_last_line() {
    return state().cursor_last;
}

void set_video_mode(int16_t mode) {
    state().mode = mode;
}

void end_input() {
    state().input_closed = true;
}

void reset() {
    ScreenState& s = state();
    for (int k = 0; k < kRows * kColumns; ++k) {
        s.cells[2 * k] = ' ';
        s.cells[2 * k + 1] = kAttrNormal;
    }
    s.cursor_row = s.cursor_column = 0;
    s.cursor_first = kCursorFirstLine;
    s.cursor_last = kCursorLastLine;
    s.mode = kModeColour;
    s.script.clear();
    s.pending.clear();
    s.input_ended = false;
    s.shown = Shown{};
}

std::string Shown::row_text(int row) const {
    std::string out;
    for (int c = 0; c < kColumns; ++c)
        out += static_cast<char>(cells[(row * kColumns + c) * 2]);
    return out;
}

const Shown& last_shown() {
    return state().shown;
}

}  // namespace screen
