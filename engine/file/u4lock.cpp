// Byte-range locks on one open file: a conflict waits or answers -2, a system without lock
// support counts as locked, anything else is reported.
#include "engine/core/core.h"
#include "engine/core/number_text.h"
#include "engine/error/error.h"
#include "engine/file/file.h"

namespace {

// How long a lock may keep its caller waiting before the wait is told.
constexpr int kLockNoticeDelay = 1000;

void report_lock_error(int number) {
    char text[11];
    c3ltoa(number, text, 10);
    text[10] = '\0';
    u4error(kErrLock, "errno", text);
}

}  // namespace

int16_t u4lock(int16_t handle, int32_t first, int32_t length, int16_t wait) {
    int e = os::lock(handle, first, length, false);
    if (e == 0 || e == os::kLockUnsupported) return 0;
    if (e != os::kLockConflict) {
        report_lock_error(e);
        return -1;
    }
    if (wait == 0) return -2;
    // A wait of more than a second is told to whoever watches, and so is its end; the
    // platform's waiting lock blocks until the other holder lets go.
    e = os::lock_within(handle, first, length, kLockNoticeDelay);
    bool told = false;
    while (e == os::kLockConflict) {
        if (!told) u4notice(NoticeKind::lock_wait, os::file_name(handle));
        told = true;
        e = os::lock(handle, first, length, true);
    }
    const bool granted = e == 0 || e == os::kLockUnsupported;
    if (told)
        u4notice(granted ? NoticeKind::lock_granted : NoticeKind::lock_failed,
                 os::file_name(handle));
    if (granted) return 0;
    report_lock_error(e);
    return -1;
}

int16_t u4unlock(int16_t handle, int32_t first, int32_t length) {
    int e = os::unlock(handle, first, length);
    if (e == 0 || e == os::kLockUnsupported) return 0;
    u4error(kErrUnlock);
    return -1;
}
