// Temporary reporter until the window system lands.
#include <cstdio>

#include "engine/error/error.h"
#include "engine/file/platform.h"

// Reports an error as plain lines on standard error and returns 13, the Enter key's code, without
// waiting for a key; codes 900, 920 and 950 exit after printing.
ErrorState error_state;

int16_t u4error_list(int16_t code, std::span<const char* const> details) {
    error_state.last_error = code;
    std::fprintf(stderr, "Error Number: %d\n", code);
    for (const char* d : details) std::fprintf(stderr, "%s\n", d);
    if (code == 900 || code == 920 || code == 950) os::exit(1);
    return 13;
}

int16_t u4getkey() { return 13; }
int16_t w4init(int16_t) {
    error_state.error_window = 0;
    return 0;
}
void error_reset() { error_state = ErrorState{}; }
