// Moving the file position, with the caller's report when the offset cannot be reached.
#include <cstdint>

#include "engine/error/error.h"
#include "engine/file/file.h"

int16_t u4seek(int16_t handle, int64_t offset, int16_t code, const char* name) {
    // An offset outside the 32-bit file range cannot be reached.
    if (offset >= 0 && offset <= INT32_MAX &&
        os::seek(handle, static_cast<int32_t>(offset)) == offset)
        return 0;
    if (code != kQuiet) u4error(code, name);
    return -1;
}
