// Linux realisation of the operating-system seam: the system calls themselves. Each call first
// asks the test double whether a fault is planned for it (platform_double.cpp), and names are
// found on the disk without regard to case (platform_names.cpp).
#include "engine/file/platform.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "engine/file/platform_internal.h"

namespace os {
namespace {

struct RealState {
    int last_error = 0;  // the system's error number of the last file or lock call, 0 = success
    std::unordered_map<int, seam::OpenFile> open_files;
};

RealState& real() {
    static RealState state;
    return state;
}

// Ends a file or lock call: the result, with the system's error number kept for the reporter
// (and left in errno) when the call failed, or 0 kept when it succeeded.
template <class T>
T succeeded(T result) {
    real().last_error = 0;
    return result;
}
template <class T>
T failed(T result, int error) {
    real().last_error = error;
    // The sharing violation is no number of the system's: errno says what flock said.
    errno = error == kSharingViolation ? EWOULDBLOCK : error;
    return result;
}

// Takes the deny-none sharing mode of an existing file just opened: a shared flock, which the
// open file holds until it is closed. 0 when held, or when the file system has no flock (the
// file is then open without a sharing mode); else the error number, kSharingViolation when
// another program holds the file exclusively. A fault of the double stands in for the answer.
int take_shared(int fd, const Fault* planned) {
    if (planned != nullptr) return *planned == Fault::errno13 ? kSharingViolation : 0;
    for (;;) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return kSharingViolation;
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return 0;
        return errno;
    }
}

// The absolute form of a path, as the double names files by it.
std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
    return path.empty() ? std::string(cwd) : seam::join(cwd, path);
}

// Opens the resolved name with the flags, retrying an interrupted call; an existing file also
// takes its sharing mode (share: the double's fault for it, or null), its name is tried in the
// user's spelling first (spelling, or null), and how it was found is kept. The descriptor, or
// -1 with the error number in *error.
int open_resolved(const char* canonical_name, bool keep_last, int flags, bool shared,
                  const Fault* share, int* error, const char* spelling = nullptr) {
    std::string path;
    NameFound found;
    if (!seam::resolve(canonical_name, keep_last, path, nullptr, spelling,
                       keep_last ? nullptr : &found.alike)) {
        *error = ENAMETOOLONG;
        return -1;
    }
    int fd;
    do
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    // Opened for reading only, a folder would open: it is refused as an open for writing is.
    struct stat st;
    if ((flags & O_ACCMODE) == O_RDONLY && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        *error = EISDIR;
        return -1;
    }
    if (shared) {
        if (int e = take_shared(fd, share); e != 0) {
            ::close(fd);
            *error = e;
            return -1;
        }
    }
    if (!keep_last) found.taken = path;
    real().open_files[fd] = {canonical_name, absolute(path), std::move(found)};
    return fd;
}

// Opens an existing file with its sharing mode. The double may fail the open itself, refuse
// the sharing mode (errno13) or take the file system's flock away (errno22).
int open_shared(const char* canonical_name, int flags, const char* spelling) {
    const Fault* f = seam::next_call(Op::open, -1, canonical_name);
    if (f != nullptr && *f != Fault::errno13 && *f != Fault::errno22) return failed(-1, EACCES);
    int error = 0;
    int fd = open_resolved(canonical_name, false, flags, true, f, &error, spelling);
    return fd < 0 ? failed(fd, error) : succeeded(fd);
}

int lock_errno(int e) {
    if (e == EAGAIN || e == EACCES) return kLockConflict;
    if (e == EINVAL || e == ENOLCK || e == EOPNOTSUPP) return kLockUnsupported;
    return e == 0 ? kLockOtherError : e;
}

// A lock call that the double refuses: its result and error number, as the system gives them.
int refused_lock(Fault fault) {
    const int e = seam::fault_errno(fault);
    return failed(lock_errno(e), e);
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

// Whether faulting in large pages has shown them slower than small pages would be: on a
// virtual machine whose host takes back the memory a process frees, each fresh large page
// waits for the host to back it. Then no block asks for them any more.
std::atomic<bool> large_pages_slow{false};

// Asks for large pages over the whole large pages inside the block: only a hint, since the
// memory is the same (zero-filled) either way.
void ask_huge_pages(void* block, size_t size) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t last = (start + size) & ~(kHugePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

bool seam::start_helper(std::thread& thread, void (*body)()) {
    sigset_t all, was;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &was);
    try {
        thread = std::thread(body);
    } catch (const std::system_error&) {
        thread = std::thread();
    }
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
    return thread.joinable();
}

const seam::OpenFile* seam::open_file(int fd) {
    auto open = real().open_files.find(fd);
    return open == real().open_files.end() ? nullptr : &open->second;
}

int open_existing(const char* canonical_name, const char* spelling) {
    return open_shared(canonical_name, O_RDWR, spelling);
}

int open_existing_read(const char* canonical_name, const char* spelling) {
    return open_shared(canonical_name, O_RDONLY, spelling);
}

// A file the engine creates is its own: it takes no sharing mode.
int create_new(const char* canonical_name) {
    if (seam::next_call(Op::create, -1, canonical_name)) return failed(-1, EACCES);
    int error = 0;
    int fd = open_resolved(canonical_name, true, O_RDWR | O_CREAT | O_EXCL, false, nullptr, &error);
    return fd < 0 ? failed(fd, error) : succeeded(fd);
}

int create_unnamed() {
    if (const Fault* f = seam::next_call(Op::create))
        return failed(-1, *f == Fault::errno22 ? EOPNOTSUPP : EACCES);
    int fd;
    do
        fd = ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A kernel without such files takes the call for a folder opened for writing.
        const int e = errno;
        return failed(-1, e == EISDIR || e == EINVAL || e == EOPNOTSUPP ? EOPNOTSUPP : e);
    }
    real().open_files[fd] = {absolute(""), "", {}};
    return succeeded(fd);
}

int32_t read(int fd, void* buffer, int32_t count) {
    if (const Fault* f = seam::next_call(Op::read, fd)) {
        if (*f == Fault::errno13) return failed(-1, EAGAIN);  // a region held for a moment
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
    if (const Fault* f = seam::next_call(Op::write, fd)) {
        if (*f != Fault::short_count) return failed(-1, EIO);
        count /= 2;
        short_error = ENOSPC;  // as on a full disk
    }
    if (count < 0) return failed(-1, EINVAL);
    int32_t total = 0;
    const char* p = static_cast<const char*>(buffer);
    off_t at = seam::recording() ? ::lseek(fd, 0, SEEK_CUR) : 0;
    while (total < count) {
        ssize_t n = ::write(fd, p + total, static_cast<size_t>(count - total));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) short_error = errno;
        if (n <= 0) break;
        total += static_cast<int32_t>(n);
    }
    if (total > 0) seam::record(fd, IoEvent::write, at, p, total);
    return short_error != 0 ? failed(total, short_error) : succeeded(total);
}

int64_t seek(int fd, int64_t offset) {
    if (seam::next_call(Op::seek, fd)) return failed(int64_t{-1}, EINVAL);
    if (offset < 0) return failed(int64_t{-1}, EINVAL);
    off_t at = ::lseek(fd, static_cast<off_t>(offset), SEEK_SET);
    return at < 0 ? failed(int64_t{-1}, errno) : succeeded(static_cast<int64_t>(at));
}

int32_t read_at(int fd, void* buffer, int32_t count, int64_t offset) {
    if (seam::next_call(Op::seek, fd)) return failed(-2, EINVAL);
    if (offset < 0) return failed(-2, EINVAL);
    if (const Fault* f = seam::next_call(Op::read, fd)) {
        if (*f == Fault::errno13) return failed(-1, EAGAIN);  // a region held for a moment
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
    bool fault = seam::next_call(Op::close, fd) != nullptr;
    real().open_files.erase(fd);
    if (fault) {
        ::close(fd);  // the descriptor is gone either way, as on the real system
        return failed(-1, EIO);
    }
    return ::close(fd) == 0 || errno == EINTR ? succeeded(0) : failed(-1, errno);
}

int64_t length(int fd) {
    if (seam::next_call(Op::length, fd)) return failed(int64_t{-1}, EIO);
    struct stat st;
    if (::fstat(fd, &st) != 0) return failed(int64_t{-1}, errno);
    return succeeded(static_cast<int64_t>(st.st_size));
}

bool same_file(int fd_a, int fd_b) {
    struct stat a, b;
    if (::fstat(fd_a, &a) != 0 || ::fstat(fd_b, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int truncate(int fd, int64_t length) {
    if (seam::next_call(Op::truncate, fd)) return failed(-1, EIO);
    if (length < 0) return failed(-1, EINVAL);
    for (;;) {
        if (::ftruncate(fd, static_cast<off_t>(length)) == 0) {
            seam::record(fd, IoEvent::truncate, length, nullptr, 0);
            return succeeded(0);
        }
        if (errno != EINTR) return failed(-1, errno);
    }
}

int sync(int fd) {
    if (seam::next_call(Op::sync, fd)) return failed(-1, EIO);
    for (;;) {
        if (::fdatasync(fd) == 0) {
            seam::record(fd, IoEvent::sync, 0, nullptr, 0);
            return succeeded(0);
        }
        if (errno != EINTR) return failed(-1, errno);
    }
}

int writeback(int fd, int64_t offset, int64_t length) {
    if (seam::next_call(Op::writeback, fd)) return -1;
    if (offset < 0 || length <= 0) return 0;
    const int saved = errno;
    int rc = 0;
    // Only started: a failure of the writes themselves stays for the next sync to report.
    while (::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                             SYNC_FILE_RANGE_WRITE) != 0) {
        if (errno == EINTR) continue;
        // A file system or file kind without it writes back in its own time.
        if (errno != EINVAL && errno != ESPIPE && errno != ENOSYS && errno != EOPNOTSUPP) rc = -1;
        break;
    }
    errno = saved;
    return rc;
}

int drop_cached(int fd, int64_t offset, int64_t length) {
    if (seam::next_call(Op::writeback, fd)) return -1;
    if (offset < 0 || length <= 0) return 0;
    // posix_fadvise returns its error rather than setting errno.
    const int rc = ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                                   POSIX_FADV_DONTNEED);
    return rc == 0 || rc == ESPIPE || rc == EINVAL ? 0 : -1;
}

int remove(const char* canonical_name) {
    if (seam::next_call(Op::remove, -1, canonical_name)) return failed(-1, EACCES);
    std::string path;
    if (!seam::resolve(canonical_name, false, path)) return failed(-1, ENAMETOOLONG);
    if (::unlink(path.c_str()) != 0) return failed(-1, errno);
    seam::record_path(IoEvent::remove, absolute(path));
    return succeeded(0);
}

int sync_folder(const char* canonical_name) {
    if (seam::next_call(Op::sync, -1, canonical_name)) return failed(-1, EIO);
    std::string path;
    if (!seam::resolve(canonical_name, true, path)) return failed(-1, ENAMETOOLONG);
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? ""
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    int fd;
    do
        fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return failed(-1, errno);
    int rc;
    do
        rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    const int e = errno;
    ::close(fd);
    // A file system that cannot sync a folder keeps its entries as it keeps its files' data.
    if (rc != 0 && e != EINVAL && e != ENOTSUP) return failed(-1, e);
    seam::record_path(IoEvent::sync_folder, absolute(folder));
    return succeeded(0);
}

int allocate(int fd, int64_t length) {
    if (seam::next_call(Op::write, fd)) return failed(-1, ENOSPC);
    if (length < 0) return failed(-1, EINVAL);
    struct stat st;
    if (::fstat(fd, &st) != 0) return failed(-1, errno);
    if (length <= st.st_size) return succeeded(0);
    int e;
    do
        e = ::posix_fallocate(fd, 0, static_cast<off_t>(length));
    while (e == EINTR);
    if (e == EOPNOTSUPP || e == EINVAL) {
        // No reservation on this file system: the zero bytes themselves take the space.
        static const char zeros[64 * 1024] = {};
        e = 0;
        for (off_t at = st.st_size; at < length && e == 0;) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(length - at, sizeof zeros));
            const ssize_t w = ::pwrite(fd, zeros, n, at);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) e = w < 0 ? errno : ENOSPC;
            if (w > 0) at += w;
        }
    }
    if (e != 0) return failed(-1, e);
    seam::record(fd, IoEvent::truncate, length, nullptr, 0);
    return succeeded(0);
}

std::string full_path(int fd) {
    const seam::OpenFile* open = seam::open_file(fd);
    if (open == nullptr) return "";
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0 || target[0] != '/') return open->path;
    return std::string(target, size_t(n));
}

int lock(int fd, int32_t first, int32_t length, bool wait) {
    if (const Fault* f = seam::next_call(Op::lock, fd)) return refused_lock(*f);
    return set_lock(fd, F_WRLCK, first, length, wait);
}

int lock_within(int fd, int32_t first, int32_t length, int milliseconds) {
    if (const Fault* f = seam::next_call(Op::lock, fd)) return refused_lock(*f);
    // Tries again every 10 ms: a waiting lock cannot be given a time limit.
    timespec step{0, 10 * 1000 * 1000};
    for (int waited = 0;; waited += 10) {
        int e = set_lock(fd, F_WRLCK, first, length, false);
        if (e != kLockConflict || waited >= milliseconds) return e;
        ::nanosleep(&step, nullptr);
    }
}

int lock_shared(int fd, int32_t first, int32_t length, bool wait) {
    if (const Fault* f = seam::next_call(Op::lock, fd)) return refused_lock(*f);
    return set_lock(fd, F_RDLCK, first, length, wait);
}

int unlock(int fd, int32_t first, int32_t length) {
    if (const Fault* f = seam::next_call(Op::unlock, fd)) return refused_lock(*f);
    return set_lock(fd, F_UNLCK, first, length, false);
}

int last_error() {
    return real().last_error;
}

void set_last_error(int error) {
    real().last_error = error;
}

const char* reason(int error) {
    if (error == kSharingViolation) return "in use by another program";
    return std::strerror(error);
}

void* alloc_streamed(size_t size) {
    if (seam::next_call(Op::alloc)) return nullptr;
    return std::calloc(size == 0 ? 1 : size, 1);
}

void* alloc(size_t size) {
    void* block = alloc_streamed(size);
    if (block != nullptr && size >= kHugeBlock && !large_pages_slow.load(std::memory_order_relaxed))
        ask_huge_pages(block, size);
    return block;
}

void set_large_pages_slow(bool slow) {
    large_pages_slow.store(slow, std::memory_order_relaxed);
}

void free(void* block) {
    std::free(block);
}

namespace {

constexpr size_t kPage = 4096;

// The helper of populate_ahead and the blocks it still has to do, in the order given: it
// ends once none is left, and the next block starts another.
struct Populating {
    std::thread thread;
    std::mutex lock;
    struct Block {
        void* at;
        size_t size;
    };
    static constexpr int kMost = 4;
    Block queue[kMost];
    int first = 0, count = 0;
    bool running = false;
};
Populating populating;

// Asks the system to fault in the whole pages of the block for writing, which leaves their
// bytes as they are, also while another thread writes them: whether it did.
bool populate_pages(void* block, size_t size) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (start + kPage - 1) & ~uintptr_t{kPage - 1};
    const uintptr_t last = (start + size) & ~uintptr_t{kPage - 1};
#ifdef MADV_POPULATE_WRITE
    // In pieces: the call holds the process's map while it runs, and a map or unmap of the
    // caller's (a buffer taken during the pack) would otherwise wait for the whole block.
    constexpr uintptr_t kPiece = uintptr_t{4} << 20;
    // Small pages fault in a piece in about 2.5 ms, large ones in well under 1 ms, unless the
    // host has to back them first (5 to 17 ms on the machine measured).
    constexpr auto kSlowPiece = std::chrono::milliseconds(4);
    bool small = false;  // the rest of the block asked for small pages
    for (uintptr_t at = first; at < last; at += kPiece) {
        if (!small && large_pages_slow.load(std::memory_order_relaxed)) {
            // Only a hint, as the one for large pages: where it fails, the pages come as asked.
            ::madvise(reinterpret_cast<void*>(at), last - at, MADV_NOHUGEPAGE);
            small = true;
        }
        const uintptr_t length = std::min(kPiece, last - at);
        const auto start = std::chrono::steady_clock::now();
        if (::madvise(reinterpret_cast<void*>(at), length, MADV_POPULATE_WRITE) != 0) return false;
        if (!small && length == kPiece && std::chrono::steady_clock::now() - start > kSlowPiece)
            large_pages_slow.store(true, std::memory_order_relaxed);
    }
    return true;
#else
    return false;
#endif
}

}  // namespace

void populate(void* block, size_t size) {
    if (block == nullptr || size == 0 || populate_pages(block, size)) return;
    // A system without it: one byte of every page written with the value it holds.
    volatile char* const bytes = static_cast<volatile char*>(block);
    for (size_t at = 0; at < size; at += kPage)
        bytes[at] = bytes[at];
}

namespace {

void populate_queued() {
    Populating& p = populating;
    std::unique_lock<std::mutex> hold(p.lock);
    while (p.count > 0) {
        const Populating::Block b = p.queue[p.first];
        p.first = (p.first + 1) % Populating::kMost;
        --p.count;
        hold.unlock();
        // Only the system's own way, which may run while the caller uses the block.
        populate_pages(b.at, b.size);
        hold.lock();
    }
    p.running = false;
}

}  // namespace

void populate_ahead(void* block, size_t size) {
    if (block == nullptr || size == 0) return;
    Populating& p = populating;
    std::unique_lock<std::mutex> hold(p.lock);
    if (p.count == Populating::kMost) {
        hold.unlock();
        populate_wait();
        hold.lock();
    }
    p.queue[(p.first + p.count) % Populating::kMost] = {block, size};
    ++p.count;
    if (p.running) return;  // the helper takes it after the blocks before it
    p.running = true;
    hold.unlock();
    if (p.thread.joinable()) p.thread.join();  // one that has ended
    if (!seam::start_helper(p.thread, populate_queued)) {
        hold.lock();
        p.count = 0;
        p.running = false;
    }
}

void populate_wait() {
    if (populating.thread.joinable()) populating.thread.join();
}

uint64_t physical_memory() {
    if (seam::fixed_memory() != 0) return seam::fixed_memory();
    const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

int64_t now() {
    if (seam::fixed_clock() >= 0) return seam::fixed_clock();
    return static_cast<int64_t>(std::time(nullptr));
}

int64_t monotonic_ms() {
    if (seam::fixed_monotonic() >= 0) return seam::fixed_monotonic();
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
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

int console_columns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

const char* file_name(int fd) {
    const seam::OpenFile* open = seam::open_file(fd);
    return open == nullptr ? "" : open->canonical.c_str();
}

const NameFound& name_found(int fd) {
    static const NameFound none;
    const seam::OpenFile* open = seam::open_file(fd);
    return open == nullptr ? none : open->found;
}

void stdout_write(const char* text) {
    std::fputs(text, stdout);
}

void exit(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace os
