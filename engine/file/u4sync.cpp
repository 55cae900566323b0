// Making what was written to a file durable, with the caller's report when the system fails.
#include "engine/error/error.h"
#include "engine/file/file.h"

int16_t u4sync(int16_t handle, int16_t code, const char* name) {
    if (os::sync(handle) == 0) return 0;
    if (code != kQuiet) u4error(code, name);
    return -1;
}
