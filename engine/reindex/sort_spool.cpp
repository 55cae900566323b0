// The spool file: a fresh name "T4" and six digits in the current directory, and seeks that
// are checked, so that a run is never read from or written to the wrong place.
#include "engine/error/error.h"
#include "engine/expr/convert.h"
#include "engine/file/file.h"
#include "engine/reindex/reindex_internal.h"

namespace {

constexpr int kNameTries = 100;
constexpr int32_t kNumbers = 1000000;  // six digits

}  // namespace

int16_t s4temp_create(char* name) {
    int64_t t = os::now() % kNumbers;
    for (int attempt = 0; attempt < kNameTries; ++attempt, ++t) {
        // A number of seven digits has no name; it counts as a failed try.
        if (t >= kNumbers) continue;
        c3ltoa(static_cast<int32_t>(t), name + 2, -6);
        name[8] = '\0';
        int16_t handle = u4open(name, kOpenCreate | kOpenQuiet);
        if (handle >= 0) return handle;
    }
    u4error(kErrCreate, "Temporary Working File Create");
    return -1;
}

int16_t s4spool_seek(int32_t offset) {
    SortState& s = sort_state;
    if (os::seek(s.spool, offset) == offset) return 0;
    u4error(kErrSeek, "Temporary Spool File:", s.spool_name);
    s4free();
    return -1;
}

int32_t s4spool_read(int64_t offset, char* destination, int32_t count) {
    SortState& s = sort_state;
    const int32_t got = os::read_at(s.spool, destination, count, offset);
    if (got == -2) u4error(kErrSeek, "Temporary Spool File:", s.spool_name);
    if (got == -1) u4error(kErrRead);
    if (got < 0) s4free();
    return got;
}
