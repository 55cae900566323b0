// The table-level lock operations: which locks the selected table holds, kept on its slot.
#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/index/index.h"
#include "engine/table/table.h"

namespace {

TableSlot* selected_or_report() {
    TableSlot* t = d4current();
    if (t == nullptr) u4error(kErrNoDatabase);
    return t;
}

}  // namespace

// lock_state is 1 for the whole file, 0 for the single byte at u4lock_base and -1 for neither;
// locked_record holds the one record locked beside it, or 0. The result is 0 when the lock is
// held, else what u4lock or a failed d4unlock gave.
int16_t d4lock(int32_t which, int16_t wait) {
    TableSlot* t = selected_or_report();
    if (t == nullptr) return -1;
    if (which < -1) which = -1;
    // The whole-file lock covers every request. The test for which > 0 keeps a request for 0 from
    // matching a locked_record of 0, which means no record.
    if (t->lock_state == 1 || (which > 0 && which == t->locked_record) ||
        (which == 0 && t->lock_state == 0))
        return 0;

    if (which == -1) {
        // The narrower locks go first, so when u4lock then fails the table is left with none of
        // them.
        if (d4unlock(kLockWholeFile) < 0) return -1;
        t = d4current();
        int16_t rc = u4lock(t->file_handle, u4lock_base, u4lock_whole_length, wait);
        if (rc == 0) t->lock_state = 1;
        return rc;
    }
    // A slot remembers one record only: with 5 locked, a request for 8 releases 5 first, and a
    // failure on 8 leaves neither.
    if (which > 0 && t->locked_record > 0) {
        if (d4unlock(1) < 0) return -1;
        t = d4current();
    }
    // Record numbers beyond the lock range wrap as 32-bit offsets, like any 32-bit file offset.
    int32_t first =
        static_cast<int32_t>(static_cast<uint32_t>(u4lock_base) + static_cast<uint32_t>(which));
    int16_t rc = u4lock(t->file_handle, first, 1, wait);
    if (rc == 0) {
        if (which == 0)
            t->lock_state = 0;
        else
            t->locked_record = which;
    }
    return rc;
}

// Any positive number releases the locked record, whichever it is. Under the whole-file lock, 0 or
// a record number releases nothing and returns 0.
int16_t d4unlock(int32_t which) {
    TableSlot* t = selected_or_report();
    if (t == nullptr) return -1;
    int16_t rc = 0;
    if (t->lock_state == 1 && which == -1) {
        // The pending record is written while the lock still covers it; if that fails, the lock
        // stays.
        if (d4changed(t) < 0) return -1;
        rc = u4unlock(t->file_handle, u4lock_base, u4lock_whole_length);
        t->lock_state = -1;
        t->locked_record = 0;
        d4set_header_count(t, -1);
    } else {
        if (t->lock_state == 0 && (which == -1 || which == 0)) {
            if (d4changed(t) < 0) return -1;
            rc = u4unlock(t->file_handle, u4lock_base, 1);
            d4set_header_count(t, -1);
            t->lock_state = -1;
        }
        if (t->locked_record > 0 && (which == -1 || which > 0)) {
            if (d4changed(t) < 0) return -1;
            int32_t first = static_cast<int32_t>(static_cast<uint32_t>(u4lock_base) +
                                                 static_cast<uint32_t>(t->locked_record));
            rc = u4unlock(t->file_handle, first, 1);
            t->locked_record = 0;
        }
    }
    // Releasing everything also unlocks the table's indexes, after its own locks.
    if (which == -1 && i4flush(-1) < 0) return -1;
    return rc;
}

int16_t d4locked(int32_t which) {
    TableSlot* t = d4current();
    if (t == nullptr) return 0;
    if (t->lock_state == 1) return 1;
    if (which > 0) return which == t->locked_record ? 1 : 0;
    if (which == 0) return t->lock_state == 0 ? 1 : 0;
    return 0;
}

// A failure partway leaves the locks taken so far in place.
int16_t d4lock_all(int16_t wait, int16_t release_pages) {
    TableSlot* t = selected_or_report();
    if (t == nullptr) return -1;
    if (t->lock_state != 1 && d4unlock(kLockWholeFile) < 0) return -1;
    int16_t rc = d4lock(kLockWholeFile, wait);
    if (rc < 0) return rc;
    // Then each index of the table, newest first, dropping its cached pages when asked.
    for (int16_t i = d4current()->index_list; i >= 0; i = i4next(i)) {
        rc = i4lock(i, wait);
        if (rc < 0) return rc;
        // Pages are dropped only once the index is locked.
        if (release_pages != 0 && b4free_all(i) < 0) return -1;
    }
    return 0;
}
