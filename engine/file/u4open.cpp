// Opening, creating and removing files by canonical name, and files without a name.
#include <cerrno>
#include <cstring>
#include <string>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/file/file.h"

namespace {

// The canonical name as the user spelled it: the user's own letters where they are the
// canonical name's (u4name only upper-cased them), and what u4name added (the default
// extension) as it added it.
std::string spelled_as_given(const char* name, const char* given) {
    std::string spelled = name;
    for (size_t i = 0; i < spelled.size() && given[i] != '\0'; ++i) {
        char c = given[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c == spelled[i]) spelled[i] = given[i];
    }
    return spelled;
}

// One line when the name matched files that differ only in case: which of them is taken.
void tell_choice(int fd) {
    const os::NameFound& found = os::name_found(fd);
    if (found.alike.empty()) return;
    std::string text = "warning: ";
    for (size_t i = 0; i < found.alike.size(); ++i) {
        if (i > 0) text += i + 1 == found.alike.size() ? " and " : ", ";
        text += found.alike[i];
    }
    text += " differ only in case: " + found.taken + " is taken";
    u4notice(NoticeKind::warning, text.c_str());
}

}  // namespace

int16_t u4open(const char* name, int16_t mode, const char* given) {
    bool quiet = (mode & kOpenQuiet) != 0;
    mode = static_cast<int16_t>(mode & ~kOpenQuiet);
    int16_t code = mode == kOpenCreate ? kErrCreate : kErrOpen;
    // A name at or beyond the path limit cannot name a file here.
    int fd = -1;
    if (std::strlen(name) < static_cast<size_t>(u4name_max)) {
        const std::string spelled = given != nullptr ? spelled_as_given(name, given) : name;
        fd = mode == kOpenCreate         ? os::create_new(name)
             : core_state.open_read_only ? os::open_existing_read(name, spelled.c_str())
                                         : os::open_existing(name, spelled.c_str());
    } else {
        os::set_last_error(ENAMETOOLONG);
    }
    if (fd < 0 || fd > INT16_MAX) {
        if (fd >= 0) {
            os::close(fd);
            os::set_last_error(EMFILE);  // more files than a handle can number
        }
        if (!quiet) u4error(code, name);
        return -1;
    }
    if (mode != kOpenCreate) tell_choice(fd);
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
