/*
 * Opens a file separately and takes byte-range locks and a whole-file sharing lock on that open,
 * so a test can meet a competitor within its own process.
 */
#include "other_program.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

OtherProgram::OtherProgram(const std::string& path) : fd_(::open(path.c_str(), O_RDWR)) {}

OtherProgram::~OtherProgram() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

int set(int fd, short type, int64_t first, int64_t length) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = first;
    fl.l_len = length;
    // These locks belong to the open, not the process; ordinary fcntl locks would not conflict
    // within one process.
    return ::fcntl(fd, F_OFD_SETLK, &fl);
}

}  // namespace

bool OtherProgram::lock(int64_t first, int64_t length) {
    return set(fd_, F_WRLCK, first, length) == 0;
}

void OtherProgram::unlock(int64_t first, int64_t length) {
    set(fd_, F_UNLCK, first, length);
}

bool OtherProgram::share(bool exclusive) {
    return ::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
}
