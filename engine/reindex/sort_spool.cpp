// The spool file: a file without a name in the current directory, so that nothing of it
// outlives the run, whatever ends it; where the file system has none, a fresh name "T4" and six
// digits, removed as soon as the file is open. Seeks are checked, so that a run is never read
// from or written to the wrong place, and every failure names the spool.
#include <algorithm>
#include <cerrno>

#include "engine/error/error.h"
#include "engine/expr/convert.h"
#include "engine/file/file.h"
#include "engine/reindex/reindex_internal.h"
#include "engine/reindex/seq_io.h"

namespace {

constexpr int kNameTries = 100;
// What lies this far behind the last writeback's start has reached the disk: its pages are
// given back, since the spool is read once.
constexpr int64_t kCachedBehind = int64_t{16} << 20;
constexpr int32_t kNumbers = 1000000;  // six digits

// A named spool file, its name removed at once: the handle, or -1 after the report.
int16_t create_named(char* name) {
    int64_t t = os::now() % kNumbers;
    for (int attempt = 0; attempt < kNameTries; ++attempt, ++t) {
        // A number of seven digits has no name; it counts as a failed try.
        if (t >= kNumbers) continue;
        c3ltoa(static_cast<int32_t>(t), name + 2, -6);
        name[8] = '\0';
        int16_t handle = u4open(name, kOpenCreate | kOpenQuiet);
        if (handle < 0) continue;
        if (u4remove(name) == 0) return handle;
        // A name that stays would outlive the run: the spool is not used.
        u4error(kErrCreate, "Temporary Spool File:", name);
        os::close(handle);
        u4remove(name);
        return -1;
    }
    u4error(kErrCreate, "Temporary Working File Create");
    return -1;
}

}  // namespace

int16_t s4temp_create(char* name) {
    int16_t handle = u4create_unnamed();
    if (handle >= 0) {
        name[0] = '\0';
        return handle;
    }
    if (os::last_error() == EOPNOTSUPP) return create_named(name);
    u4error(kErrCreate, "Temporary Working File Create");
    return -1;
}

void s4spool_report(int16_t code) {
    const SortState& s = sort_state;
    if (s.spool_name[0] != '\0')
        u4error(code, "Temporary Spool File:", s.spool_name);
    else
        u4error(code, "Temporary Spool File in", os::file_name(s.spool));
}

int16_t s4spool_seek(int32_t offset) {
    SortState& s = sort_state;
    if (os::seek(s.spool, offset) == offset) return 0;
    s4spool_report(kErrSeek);
    s4free();
    return -1;
}

int16_t s4spool_write(const char* source, int32_t count) {
    SortState& s = sort_state;
    // In the largest pieces that one call moves, as every other write.
    for (int32_t done = 0; done < count;) {
        const int32_t piece = std::min(count - done, kSortSpoolPiece);
        if (os::write(s.spool, source + done, piece) != piece) {
            s4spool_report(kErrWrite);
            s4free();
            return -1;
        }
        done += piece;
        u4written(s.spool_written, s.spool, piece, kCachedBehind, false);
    }
    return 0;
}

int32_t s4spool_read(int64_t offset, char* destination, int32_t count) {
    SortState& s = sort_state;
    const int32_t got = os::read_at(s.spool, destination, count, offset);
    if (got == -2) s4spool_report(kErrSeek);
    if (got == -1) s4spool_report(kErrRead);
    if (got < 0) s4free();
    if (got > 0) os::drop_cached(s.spool, offset, got);
    return got;
}
