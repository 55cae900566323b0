// Moving the file position, with the caller's report when the offset cannot be reached.
#include <cstdint>

#include "engine/error/error.h"
#include "engine/file/file.h"

int16_t u4seek(int16_t handle, int64_t offset, int16_t code, const char* name) {
    if (offset >= 0 && os::seek(handle, offset) == offset) return 0;
    if (code != kQuiet) u4error(code, name);
    return -1;
}
