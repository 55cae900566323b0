// Reads and writes in the largest pieces that one system call moved (65520 bytes), or a write in
// one call however large; a failure names the file.
#include <algorithm>

#include "engine/error/error.h"
#include "engine/file/file.h"

namespace {

constexpr int32_t kPiece = 65520;

}  // namespace

// For 70000 bytes this reads 65520, then 4480. A short piece ends the loop and the total so far is
// returned without a report, so callers must compare it with count.
int32_t u4read(int16_t handle, void* destination, int32_t count) {
    char* p = static_cast<char*>(destination);
    int32_t total = 0;
    for (;;) {
        int32_t piece = std::min(kPiece, count - total);
        if (piece < 0) piece = 0;
        int32_t n = os::read(handle, p + total, piece);
        if (n < 0) {
            u4error(kErrRead, u4file_name(handle));
            return -1;
        }
        total += n;
        if (n < piece || total >= count) return total;
    }
}

int16_t u4write(int16_t handle, const void* source, int32_t count) {
    const char* p = static_cast<const char*>(source);
    int32_t done = 0;
    // The body runs once even for a zero or negative count, issuing one empty write.
    do {
        int32_t piece = std::min(kPiece, count - done);
        if (piece < 0) piece = 0;
        // A short write also counts as failure; pieces written before it are not undone.
        if (os::write(handle, p + done, piece) != piece) {
            u4error(kErrWrite, u4file_name(handle));
            return -1;
        }
        done += piece;
    } while (done < count);
    return 0;
}

int16_t u4write_whole(int16_t handle, const void* source, int32_t count) {
    if (os::write(handle, source, count) != count) {
        u4error(kErrWrite, u4file_name(handle));
        return -1;
    }
    return 0;
}

// Reports nothing: the caller gets the result of os::write as it is and must compare it with
// count.
int32_t u4write_quiet(int16_t handle, const void* source, int32_t count) {
    return os::write(handle, source, count);
}
