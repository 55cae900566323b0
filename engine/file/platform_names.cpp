// File names on a case-sensitive file system: a canonical (upper-case) name is found on the
// disk one path component at a time, the exact spelling first, else the first entry in byte
// order that matches without regard to ASCII case.
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "engine/file/platform.h"
#include "engine/file/platform_internal.h"

namespace os {
namespace {

bool same_ignoring_case(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
    }
    return *a == *b;
}

// Finds the entry of directory dir spelled like component: exact spelling first, else the
// first case-blind match in byte order of names.
bool find_entry(const std::string& dir, const std::string& component, std::string& found) {
    struct stat st;
    if (::lstat(seam::join(dir, component).c_str(), &st) == 0) {
        found = component;
        return true;
    }
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return false;
    bool any = false;
    while (struct dirent* e = ::readdir(d)) {
        if (same_ignoring_case(e->d_name, component.c_str())) {
            if (!any || std::strcmp(e->d_name, found.c_str()) < 0) found = e->d_name;
            any = true;
        }
    }
    ::closedir(d);
    return any;
}

}  // namespace

std::string seam::join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool seam::resolve(const char* name, bool keep_last, std::string& out, bool* found_all) {
    std::string path = name;
    if (path.empty() || path.size() >= PATH_MAX) return false;
    if (found_all != nullptr) *found_all = true;
    std::string dir;
    size_t pos = 0;
    if (path[0] == '/') {
        dir = "/";
        pos = 1;
    }
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        std::string component = path.substr(pos, end - pos);
        bool last = end == path.size();
        std::string found = component;
        if (!component.empty() && component != "." && component != ".." && !(last && keep_last)) {
            if (!find_entry(dir, component, found)) {
                found = component;
                if (found_all != nullptr) *found_all = false;
            }
        }
        dir = join(dir, found);
        pos = end + 1;
    }
    out = dir;
    return out.size() < PATH_MAX;
}

bool resolve_name(const char* canonical_name, char* out, size_t out_size) {
    std::string path;
    bool found_all = false;
    if (!seam::resolve(canonical_name, false, path, &found_all) || !found_all) return false;
    if (path.size() + 1 > out_size) return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace os
