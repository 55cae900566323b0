// Opening, creating and removing files by canonical name, and files without a name.
#include <cerrno>
#include <cstring>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/file/file.h"

int16_t u4open(const char* name, int16_t mode) {
    bool quiet = (mode & kOpenQuiet) != 0;
    mode = static_cast<int16_t>(mode & ~kOpenQuiet);
    int16_t code = mode == kOpenCreate ? kErrCreate : kErrOpen;
    // A name at or beyond the path limit cannot name a file here.
    int fd = -1;
    if (std::strlen(name) < static_cast<size_t>(u4name_max))
        fd = mode == kOpenCreate         ? os::create_new(name)
             : core_state.open_read_only ? os::open_existing_read(name)
                                         : os::open_existing(name);
    else
        os::set_last_error(ENAMETOOLONG);
    if (fd < 0 || fd > INT16_MAX) {
        if (fd >= 0) {
            os::close(fd);
            os::set_last_error(EMFILE);  // more files than a handle can number
        }
        if (!quiet) u4error(code, name);
        return -1;
    }
    return static_cast<int16_t>(fd);
}

int16_t u4create_unnamed() {
    const int fd = os::create_unnamed();
    if (fd <= INT16_MAX) return static_cast<int16_t>(fd);
    os::close(fd);
    os::set_last_error(EMFILE);  // more files than a handle can number
    return -1;
}

const char* u4file_name(int16_t handle) {
    const char* name = os::file_name(handle);
    return name[0] != '\0' ? name : nullptr;
}

int16_t u4remove(const char* name) {
    return os::remove(name) == 0 ? 0 : -1;
}
