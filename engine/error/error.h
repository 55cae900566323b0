// Error reporter and text windows: numbered errors shown in the error window.
#pragma once

#include <cstdint>
#include <span>

// Shows the error code, its message and the detail lines, waits for a key and returns it;
// codes 900, 920 and 950 end the program with status 1 after the key.
int16_t u4error_list(int16_t code, std::span<const char* const> details);
template <class... Details>
int16_t u4error(int16_t code, Details... details) {
    const char* const lines[] = {details..., nullptr};
    return u4error_list(code, std::span<const char* const>(lines, sizeof...(Details)));
}

// Waits for one key: a character 1 to 255, or an extended key's scan code times 256.
int16_t u4getkey();

int16_t w4init(int16_t count);

// Engine-wide state of the reporter and the window system.
struct ErrorState {
    int16_t last_error = -1;
    int16_t error_window = -1;
};
extern ErrorState error_state;
void error_reset();
