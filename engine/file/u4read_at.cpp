// Positioned transfers: a seek and one read or write of exactly the bytes asked for, with the
// caller's report when they come up short.
#include "engine/error/error.h"
#include "engine/file/file.h"

namespace {

int16_t report(int16_t code, std::span<const char* const> details) {
    if (code != kQuiet) u4error_list(code, details);
    return -1;
}

}  // namespace

int16_t u4read_at_list(int16_t handle, int64_t offset, void* destination, int32_t count,
                       U4Fail fail, std::span<const char* const> details) {
    if (u4seek(handle, offset, kQuiet, nullptr) < 0)
        return report(fail.seek_code, details.first(details.empty() ? 0 : 1));
    if (os::read(handle, destination, count) != count) return report(fail.code, details);
    return 0;
}

int16_t u4write_at_list(int16_t handle, int64_t offset, const void* source, int32_t count,
                        U4Fail fail, std::span<const char* const> details) {
    if (u4seek(handle, offset, kQuiet, nullptr) < 0)
        return report(fail.seek_code, details.first(details.empty() ? 0 : 1));
    if (os::write(handle, source, count) != count) return report(fail.code, details);
    return 0;
}

int32_t u4read_upto(int16_t handle, int64_t offset, void* destination, int32_t count) {
    if (u4seek(handle, offset, kQuiet, nullptr) < 0) return -1;
    return os::read(handle, destination, count);
}
