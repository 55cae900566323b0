// The error reporter: the error window with the code, its message and the details, a key,
// and the end of the program for the errors after which it cannot go on.
#include <string>

#include "engine/error/error.h"
#include "engine/error/error_table.h"
#include "engine/error/screen.h"
#include "engine/file/platform.h"

namespace {

// The errors that a failed system call raises: creating, opening, reading, seeking, writing,
// closing, removing, locking and unlocking a file. Their report ends with the system's reason.
constexpr int16_t kSystemCallErrors[] = {kErrCreate, kErrOpen,   kErrRead, kErrSeek,  kErrWrite,
                                         kErrClose,  kErrRemove, kErrLock, kErrUnlock};

const char* system_reason(int16_t code) {
    for (int16_t c : kSystemCallErrors)
        if (c == code) return os::last_error() != 0 ? os::reason(os::last_error()) : nullptr;
    return nullptr;
}

// The report up to the key, with the cursor parked again: the key, and in previous the window
// that was selected before.
int16_t show(int16_t code, std::span<const char* const> details, int16_t* previous) {
    error_state.last_error = code;
    const char* reason = system_reason(code);  // taken before anything else can call the system
    // A status line on the console (a phase's progress) goes before the screen is shown.
    u4notice(NoticeKind::report, "");
    if (error_state.error_window < 0) {
        static constexpr char kNoWindow[] = "\nError Number: 980, No Error Window";
        static_assert(sizeof kNoWindow - 1 == 35);
        os::console_write(kNoWindow, sizeof kNoWindow - 1);
        w4exit(1);
    }

    *previous = w4select(-1);
    w4activate(error_state.error_window);
    w4clear(0);
    w4write_str(int16_t(w4row() + 1), 10, "Error Number:");
    w4write_int(w4row(), w4col(), code, 7);
    w4goto(int16_t(w4row() + 1), 10);
    if (const char* message = u4error_message(code)) w4write_str(int16_t(w4row() + 1), 10, message);
    for (const char* detail : details) {
        if (detail == nullptr) break;
        w4write_str(int16_t(w4row() + 1), 10, detail);
    }
    if (error_state.record != nullptr) {
        const std::string record = "Record " + std::to_string(*error_state.record);
        w4write_str(int16_t(w4row() + 1), 10, record.c_str());
    }
    if (reason != nullptr) w4write_str(int16_t(w4row() + 1), 10, reason);
    w4write_str(int16_t(w4row() + 2), 10, "Press a key ...");
    w4cursor(w4row(), w4col());

    int16_t key = u4getkey();
    w4cursor(-1, -1);
    return key;
}

}  // namespace

const char* u4error_message(int16_t code) {
    for (const ErrorText& row : u4error_table)
        if (row.code == code) return row.message;
    return nullptr;
}

int16_t u4error_list(int16_t code, std::span<const char* const> details) {
    const bool ends = code == kErrMemory || code == kErrOverwritten || code == kErrAllocation;
    if (u4error_quieted() && !ends) return screen::kKeyEnter;
    int16_t previous = -1;
    int16_t key = show(code, details, &previous);
    // A program-ending code never goes on, whichever entry reported it.
    if (ends) w4exit(1);
    w4deactivate(error_state.error_window);
    w4select(previous);
    return key;
}

void u4fatal_list(int16_t code, std::span<const char* const> details) {
    int16_t previous = -1;
    show(code, details, &previous);
    w4exit(1);
}

int16_t u4getkey() {
    int16_t key = screen::await_key();
    if (key != 0) return key;
    return static_cast<int16_t>(static_cast<uint16_t>(screen::next_key() << 8));
}
