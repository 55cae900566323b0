// Linux realisation of the operating-system seam, with the test double's fault injection.
#include "engine/file/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace os {
namespace {

struct PlannedFault {
    Op op;
    int at;  // the call number of op that fails; 0 = every call
    Fault fault;
    int fd = -1;       // only calls on this descriptor count, when not -1
    std::string name;  // only calls on the file of this name count, when not empty
    int seen = 0;      // the calls that counted
};

struct SeamState {
    int calls[static_cast<int>(Op::count_)] = {};
    std::vector<PlannedFault> faults;
    int64_t fixed_clock = -1;
    uint64_t fixed_memory = 0;
    int last_error = 0;  // the system's error number of the last file or lock call, 0 = success
    bool recording = false;
    std::vector<IoEvent> recorded;
    struct OpenFile {
        std::string canonical;  // as the engine named it
        std::string path;       // absolute, as found on the disk
    };
    std::unordered_map<int, OpenFile> open_files;
    Op faulted = Op::count_;
    bool tracing = false;
    std::vector<Op> traced;
};

SeamState& seam() {
    static SeamState state;
    return state;
}

// Whether path ends in name without regard to ASCII case, from a '/' or the start of path.
bool names_file(const std::string& path, const std::string& name) {
    if (name.empty() || name.size() > path.size()) return false;
    size_t from = path.size() - name.size();
    if (from > 0 && path[from - 1] != '/') return false;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(path[from + i]);
        unsigned char y = static_cast<unsigned char>(name[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Whether a fault aimed at one file is aimed at the file of this call: its descriptor, or
// the name it was called with.
bool aimed_at(const PlannedFault& f, int fd, const char* name) {
    if (f.fd >= 0) return fd == f.fd;
    if (f.name.empty()) return true;
    if (name != nullptr) return names_file(name, f.name);
    auto open = seam().open_files.find(fd);
    return fd >= 0 && open != seam().open_files.end() && names_file(open->second.path, f.name);
}

// Counts the call (on descriptor fd, or on the file of that name) and returns the fault
// planned for it, if any.
const Fault* next_call(Op op, int fd = -1, const char* name = nullptr) {
    SeamState& s = seam();
    int n = ++s.calls[static_cast<int>(op)];
    int any = op == Op::alloc ? 0 : ++s.calls[static_cast<int>(Op::any)];
    if (s.tracing && op != Op::alloc) s.traced.push_back(op);
    const Fault* planned = nullptr;
    for (PlannedFault& f : s.faults) {
        if (f.op == Op::any && any == 0) continue;
        if (f.op != op && f.op != Op::any) continue;
        int counted = f.op == Op::any ? any : n;
        if (f.fd >= 0 || !f.name.empty()) {
            if (!aimed_at(f, fd, name)) continue;
            counted = ++f.seen;
        }
        if (planned == nullptr && (f.at == 0 || f.at == counted)) planned = &f.fault;
    }
    if (planned != nullptr) s.faulted = op;
    return planned;
}

// Ends a file or lock call: the result, with the system's error number kept for the reporter
// (and left in errno) when the call failed, or 0 kept when it succeeded.
template <class T>
T succeeded(T result) {
    seam().last_error = 0;
    return result;
}
template <class T>
T failed(T result, int error) {
    seam().last_error = error;
    errno = error;
    return result;
}

bool same_ignoring_case(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
    }
    return *a == *b;
}

// The path of name in folder dir (empty: the current folder).
std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Finds the entry of directory dir spelled like component: exact spelling first, else the
// first case-blind match in byte order of names.
bool find_entry(const std::string& dir, const std::string& component, std::string& found) {
    struct stat st;
    if (::lstat(join(dir, component).c_str(), &st) == 0) {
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

// Resolves every component but (optionally) the last, which is kept as given. A component
// that is not on the disk is kept as given too, and clears found_all.
bool resolve(const char* name, bool keep_last, std::string& out, bool* found_all = nullptr) {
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

// Opens the resolved name with the flags, retrying an interrupted call.
int open_resolved(const char* canonical_name, bool keep_last, int flags) {
    std::string path;
    if (!resolve(canonical_name, keep_last, path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd;
    do
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    // Opened for reading only, a folder would open: it is refused as an open for writing is.
    struct stat st;
    if (fd >= 0 && (flags & O_ACCMODE) == O_RDONLY && ::fstat(fd, &st) == 0 &&
        S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    if (fd >= 0) {
        if (path[0] != '/') {
            char cwd[PATH_MAX];
            if (::getcwd(cwd, sizeof cwd) != nullptr) path = join(cwd, path);
        }
        seam().open_files[fd] = {canonical_name, path};
    }
    return fd;
}

// Keeps one change of a file for the recording double.
void record(int fd, IoEvent::Kind kind, int64_t offset, const void* bytes, int32_t count) {
    SeamState& s = seam();
    if (!s.recording) return;
    auto open = s.open_files.find(fd);
    if (open == s.open_files.end()) return;
    IoEvent e{kind, open->second.path, offset, {}};
    if (count > 0) e.bytes.assign(static_cast<const char*>(bytes), size_t(count));
    s.recorded.push_back(std::move(e));
}

int lock_errno(int e) {
    if (e == EAGAIN || e == EACCES) return kLockConflict;
    if (e == EINVAL || e == ENOLCK || e == EOPNOTSUPP) return kLockUnsupported;
    return e == 0 ? kLockOtherError : e;
}

// The system's error number of an injected lock fault.
int fault_errno(Fault f) {
    switch (f) {
        case Fault::errno13:
            return EAGAIN;
        case Fault::errno22:
            return EINVAL;
        default:
            return EIO;
    }
}

int set_lock(int fd, short type, int32_t first, int32_t length, bool wait) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = first;
    fl.l_len = length;
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return succeeded(0);
        if (errno != EINTR) return failed(lock_errno(errno), errno);
    }
}

// A block this large (the sort's memory, the rebuild's scratch region) is read all over at
// random; large pages spare most of the address translation misses and page faults there.
constexpr size_t kHugeBlock = size_t{4} << 20;
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

// Asks for large pages over the whole large pages inside the block: only a hint, since the
// memory is the same (zero-filled) either way.
void ask_huge_pages(void* block, size_t size) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t last = (start + size) & ~(kHugePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

bool resolve_name(const char* canonical_name, char* out, size_t out_size) {
    std::string path;
    bool found_all = false;
    if (!resolve(canonical_name, false, path, &found_all) || !found_all) return false;
    if (path.size() + 1 > out_size) return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

int open_existing(const char* canonical_name) {
    if (next_call(Op::open, -1, canonical_name)) return failed(-1, EACCES);
    int fd = open_resolved(canonical_name, false, O_RDWR);
    return fd < 0 ? failed(fd, errno) : succeeded(fd);
}

int open_existing_read(const char* canonical_name) {
    if (next_call(Op::open, -1, canonical_name)) return failed(-1, EACCES);
    int fd = open_resolved(canonical_name, false, O_RDONLY);
    return fd < 0 ? failed(fd, errno) : succeeded(fd);
}

int create_new(const char* canonical_name) {
    if (next_call(Op::create, -1, canonical_name)) return failed(-1, EACCES);
    int fd = open_resolved(canonical_name, true, O_RDWR | O_CREAT | O_EXCL);
    return fd < 0 ? failed(fd, errno) : succeeded(fd);
}

int32_t read(int fd, void* buffer, int32_t count) {
    if (const Fault* f = next_call(Op::read, fd)) {
        if (*f != Fault::short_count) return failed(-1, EIO);
        count /= 2;  // as at the end of the file: no failure
    }
    if (count < 0) return failed(-1, EINVAL);
    int32_t total = 0;
    char* p = static_cast<char*>(buffer);
    while (total < count) {
        ssize_t n = ::read(fd, p + total, static_cast<size_t>(count - total));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(-1, errno);
        if (n == 0) break;
        total += static_cast<int32_t>(n);
    }
    return succeeded(total);
}

int32_t write(int fd, const void* buffer, int32_t count) {
    int short_error = 0;  // why fewer bytes than asked were written
    if (const Fault* f = next_call(Op::write, fd)) {
        if (*f != Fault::short_count) return failed(-1, EIO);
        count /= 2;
        short_error = ENOSPC;  // as on a full disk
    }
    if (count < 0) return failed(-1, EINVAL);
    int32_t total = 0;
    const char* p = static_cast<const char*>(buffer);
    off_t at = seam().recording ? ::lseek(fd, 0, SEEK_CUR) : 0;
    while (total < count) {
        ssize_t n = ::write(fd, p + total, static_cast<size_t>(count - total));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) short_error = errno;
        if (n <= 0) break;
        total += static_cast<int32_t>(n);
    }
    if (total > 0) record(fd, IoEvent::write, at, p, total);
    return short_error != 0 ? failed(total, short_error) : succeeded(total);
}

int64_t seek(int fd, int64_t offset) {
    if (next_call(Op::seek, fd)) return failed(int64_t{-1}, EINVAL);
    if (offset < 0) return failed(int64_t{-1}, EINVAL);
    off_t at = ::lseek(fd, static_cast<off_t>(offset), SEEK_SET);
    return at < 0 ? failed(int64_t{-1}, errno) : succeeded(static_cast<int64_t>(at));
}

int32_t read_at(int fd, void* buffer, int32_t count, int64_t offset) {
    if (next_call(Op::seek, fd)) return failed(-2, EINVAL);
    if (offset < 0) return failed(-2, EINVAL);
    if (const Fault* f = next_call(Op::read, fd)) {
        if (*f != Fault::short_count) return failed(-1, EIO);
        count /= 2;  // as at the end of the file: no failure
    }
    if (count < 0) return failed(-1, EINVAL);
    int32_t total = 0;
    char* p = static_cast<char*>(buffer);
    while (total < count) {
        ssize_t n = ::pread(fd, p + total, static_cast<size_t>(count - total),
                            static_cast<off_t>(offset + total));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(-1, errno);
        if (n == 0) break;
        total += static_cast<int32_t>(n);
    }
    return succeeded(total);
}

int close(int fd) {
    bool fault = next_call(Op::close, fd) != nullptr;
    seam().open_files.erase(fd);
    if (fault) {
        ::close(fd);  // the descriptor is gone either way, as on the real system
        return failed(-1, EIO);
    }
    return ::close(fd) == 0 || errno == EINTR ? succeeded(0) : failed(-1, errno);
}

int64_t length(int fd) {
    if (next_call(Op::length, fd)) return failed(int64_t{-1}, EIO);
    struct stat st;
    if (::fstat(fd, &st) != 0) return failed(int64_t{-1}, errno);
    return succeeded(static_cast<int64_t>(st.st_size));
}

int truncate(int fd, int64_t length) {
    if (next_call(Op::truncate, fd)) return failed(-1, EIO);
    if (length < 0) return failed(-1, EINVAL);
    for (;;) {
        if (::ftruncate(fd, static_cast<off_t>(length)) == 0) {
            record(fd, IoEvent::truncate, length, nullptr, 0);
            return succeeded(0);
        }
        if (errno != EINTR) return failed(-1, errno);
    }
}

int sync(int fd) {
    if (next_call(Op::sync, fd)) return failed(-1, EIO);
    for (;;) {
        if (::fdatasync(fd) == 0) {
            record(fd, IoEvent::sync, 0, nullptr, 0);
            return succeeded(0);
        }
        if (errno != EINTR) return failed(-1, errno);
    }
}

int remove(const char* canonical_name) {
    if (next_call(Op::remove, -1, canonical_name)) return failed(-1, EACCES);
    std::string path;
    if (!resolve(canonical_name, false, path)) return failed(-1, ENAMETOOLONG);
    return ::unlink(path.c_str()) == 0 ? succeeded(0) : failed(-1, errno);
}

int lock(int fd, int32_t first, int32_t length, bool wait) {
    if (const Fault* f = next_call(Op::lock, fd))
        return failed(lock_errno(fault_errno(*f)), fault_errno(*f));
    return set_lock(fd, F_WRLCK, first, length, wait);
}

int lock_within(int fd, int32_t first, int32_t length, int milliseconds) {
    if (const Fault* f = next_call(Op::lock, fd))
        return failed(lock_errno(fault_errno(*f)), fault_errno(*f));
    // Tries again every 10 ms: a waiting lock cannot be given a time limit.
    timespec step{0, 10 * 1000 * 1000};
    for (int waited = 0;; waited += 10) {
        int e = set_lock(fd, F_WRLCK, first, length, false);
        if (e != kLockConflict || waited >= milliseconds) return e;
        ::nanosleep(&step, nullptr);
    }
}

int lock_shared(int fd, int32_t first, int32_t length, bool wait) {
    if (const Fault* f = next_call(Op::lock, fd))
        return failed(lock_errno(fault_errno(*f)), fault_errno(*f));
    return set_lock(fd, F_RDLCK, first, length, wait);
}

int unlock(int fd, int32_t first, int32_t length) {
    if (const Fault* f = next_call(Op::unlock, fd))
        return failed(lock_errno(fault_errno(*f)), fault_errno(*f));
    return set_lock(fd, F_UNLCK, first, length, false);
}

int last_error() {
    return seam().last_error;
}

void set_last_error(int error) {
    seam().last_error = error;
}

const char* reason(int error) {
    return std::strerror(error);
}

void* alloc(size_t size) {
    if (next_call(Op::alloc)) return nullptr;
    void* block = std::calloc(size == 0 ? 1 : size, 1);
    if (block != nullptr && size >= kHugeBlock) ask_huge_pages(block, size);
    return block;
}

void free(void* block) {
    std::free(block);
}

uint64_t physical_memory() {
    if (seam().fixed_memory != 0) return seam().fixed_memory;
    const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

int64_t now() {
    if (seam().fixed_clock >= 0) return seam().fixed_clock;
    return static_cast<int64_t>(std::time(nullptr));
}

void local_time(int64_t seconds, std::tm* out) {
    std::time_t t = static_cast<std::time_t>(seconds);
    if (::localtime_r(&t, out) == nullptr) std::memset(out, 0, sizeof *out);
}

void console_write(const void* bytes, size_t count) {
    const char* p = static_cast<const char*>(bytes);
    while (count > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        count -= static_cast<size_t>(n);
    }
}

bool console_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

const char* file_name(int fd) {
    auto open = seam().open_files.find(fd);
    return open == seam().open_files.end() ? "" : open->second.canonical.c_str();
}

void stdout_write(const char* text) {
    std::fputs(text, stdout);
}

void exit(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

void inject(Op op, int nth, Fault fault) {
    SeamState& s = seam();
    int at = nth <= 0 ? 0 : s.calls[static_cast<int>(op)] + nth;
    s.faults.push_back({op, at, fault, -1, {}, 0});
}

void inject_on(int fd, Op op, int nth, Fault fault) {
    PlannedFault f{op, nth <= 0 ? 0 : nth, fault, fd, {}, 0};
    seam().faults.push_back(f);
}

void inject_on(const char* name, Op op, int nth, Fault fault) {
    PlannedFault f{op, nth <= 0 ? 0 : nth, fault, -1, name, 0};
    seam().faults.push_back(f);
}

void clear_faults() {
    SeamState& s = seam();
    s.faults.clear();
    std::fill(std::begin(s.calls), std::end(s.calls), 0);
    s.faulted = Op::count_;
    s.traced.clear();
}

Op faulted() {
    return seam().faulted;
}

void trace_calls(bool on) {
    seam().tracing = on;
}

const std::vector<Op>& traced_calls() {
    return seam().traced;
}

int calls(Op op) {
    return seam().calls[static_cast<int>(op)];
}

void set_clock(int64_t seconds) {
    seam().fixed_clock = seconds;
}

void set_physical_memory(uint64_t bytes) {
    seam().fixed_memory = bytes;
}

void reset() {
    clear_faults();
    trace_calls(false);
    seam().fixed_clock = -1;
    seam().fixed_memory = 0;
    seam().last_error = 0;
    record_io(false);
}

void record_io(bool on) {
    SeamState& s = seam();
    if (on) s.recorded.clear();
    s.recording = on;
}

const std::vector<IoEvent>& recorded_io() {
    return seam().recorded;
}

}  // namespace os
