// File names on a case-sensitive file system: a canonical (upper-case) name is found on the
// disk one path component at a time, the spelling the user gave first, then the canonical
// spelling, else the first entry in byte order that matches without regard to ASCII case.
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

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

// The identity of an entry of directory dir: two names of one file (a case-blind file system,
// a hard link) are one file, not two spellings.
bool identity(const std::string& dir, const std::string& name, struct stat& st) {
    return ::lstat(seam::join(dir, name).c_str(), &st) == 0;
}

// Finds the entry of directory dir for component: the user's spelling first, then the
// canonical spelling, else the first case-blind match in byte order of names. When alike is
// given, every other entry that matches without regard to case (another file) is added to it
// with the one found, each as a path from dir, in byte order.
bool find_entry(const std::string& dir, const std::string& component, const std::string& spelled,
                std::string& found, std::vector<std::string>* alike) {
    struct stat st;
    bool any = false;
    if (spelled != component && identity(dir, spelled, st)) {
        found = spelled;
        any = true;
    } else if (identity(dir, component, st)) {
        found = component;
        any = true;
    }
    if (any && alike == nullptr) return true;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return any;
    std::vector<std::string> matches;
    while (struct dirent* e = ::readdir(d)) {
        if (same_ignoring_case(e->d_name, component.c_str())) matches.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(matches.begin(), matches.end());
    if (!any && !matches.empty()) {
        found = matches.front();
        any = identity(dir, found, st);
    }
    if (!any || alike == nullptr) return any;
    std::vector<std::string> others;
    for (const std::string& m : matches) {
        struct stat other;
        if (m == found || !identity(dir, m, other)) continue;
        if (other.st_dev == st.st_dev && other.st_ino == st.st_ino) continue;
        others.push_back(m);
    }
    if (others.empty()) return true;
    others.push_back(found);
    std::sort(others.begin(), others.end());
    for (const std::string& m : others)
        alike->push_back(seam::join(dir, m));
    return true;
}

}  // namespace

std::string seam::join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool seam::resolve(const char* name, bool keep_last, std::string& out, bool* found_all,
                   const char* spelling, std::vector<std::string>* alike) {
    std::string path = name;
    if (path.empty() || path.size() >= PATH_MAX) return false;
    // The user's spelling lines up with the canonical name letter by letter.
    std::string spelled = spelling != nullptr ? spelling : "";
    if (spelled.size() != path.size()) spelled = path;
    if (found_all != nullptr) *found_all = true;
    const bool from_root = path[0] == '/';
    std::string dir(from_root ? 1 : 0, '/');
    size_t pos = from_root ? 1 : 0;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        std::string component = path.substr(pos, end - pos);
        bool last = end == path.size();
        std::string found = component;
        if (!component.empty() && component != "." && component != ".." && !(last && keep_last)) {
            if (!find_entry(dir, component, spelled.substr(pos, end - pos), found, alike)) {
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

bool resolve_name(const char* canonical_name, char* out, size_t out_size, const char* spelling) {
    std::string path;
    bool found_all = false;
    if (!seam::resolve(canonical_name, false, path, &found_all, spelling) || !found_all)
        return false;
    if (path.size() + 1 > out_size) return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace os
