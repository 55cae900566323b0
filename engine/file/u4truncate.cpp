// Cutting or extending a file, with the caller's report when the system refuses.
#include "engine/error/error.h"
#include "engine/file/file.h"

int16_t u4truncate(int16_t handle, int64_t length, int16_t code, const char* name) {
    if (os::truncate(handle, length) == 0) return 0;
    if (code != kQuiet) u4error(code, name);
    return -1;
}
