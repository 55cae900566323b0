// The flush: the index's changed pages and header written back, then its lock given up.
#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/index/index.h"
#include "engine/table/table.h"

namespace {

// Writes the header image: 0, or -1 after error 160.
int16_t write_header(const IndexSlot& ix) {
    uint8_t bytes[kNtxHeaderSize];
    ntx_header_encode(ix.header, bytes);
    return u4write_at(ix.handle, 0, bytes, kNtxHeaderSize, kErrWrite, ix.file_name);
}

// Writes every dirty page of the path and of the released list; the pages stay cached. A failed
// write has been reported and does not stop the others: 0, or -1 when any write failed.
int16_t write_dirty_pages(int16_t index) {
    int16_t rc = 0;
    const IndexSlot* ix = i4slot(index);
    for (int16_t b = ix->path; b >= 0; b = h4prev(*b4pool(), b))
        if (b4slot(b)->dirty && b4write(index, b) < 0) rc = -1;
    for (int16_t b = ix->released_newest; b >= 0; b = h4prev(*b4pool(), b))
        if (b4slot(b)->dirty && b4write(index, b) < 0) rc = -1;
    return rc;
}

// Writes the header image when this program changed it since it last saw the file: 0, or -1
// after error 160.
int16_t write_changed_header(int16_t index) {
    IndexSlot* ix = i4slot(index);
    if (ix->header.version == ix->seen_version) return 0;
    ix->seen_version = ix->header.version;
    return write_header(*ix);
}

}  // namespace

int16_t i4write_back(int16_t index) {
    if (i4slot(index) == nullptr) return -1;
    // A page that could not be written makes the write-back fail, so that nobody takes the
    // index for stored; the header is handled all the same.
    int16_t rc = write_dirty_pages(index);
    if (i4slot(index)->locked == 0) return rc;
    if (write_changed_header(index) < 0) return -1;
    return rc;
}

int16_t i4sync(int16_t index) {
    if (i4write_back(index) < 0) return -1;
    const IndexSlot* ix = i4slot(index);
    if (ix->handle >= 0 && u4sync(ix->handle, kErrWrite, ix->file_name) < 0) return -1;
    return 0;
}

int16_t i4flush(int16_t index) {
    if (index < 0) {
        for (int16_t i = d4index_newest(d4select(-1)); i >= 0; i = i4next(i))
            if (i4flush(i) < 0) return -1;
        return 0;
    }
    if (i4slot(index) == nullptr) return -1;
    int16_t rc = write_dirty_pages(index);
    if (i4slot(index)->locked == 0) return rc;
    if (write_changed_header(index) < 0) return -1;  // the lock stays held
    IndexSlot* ix = i4slot(index);
    if (u4unlock(ix->handle, u4lock_base, 1) < 0) {
        u4error(kErrUnlock, i4slot(index)->file_name);
        return -1;
    }
    i4slot(index)->locked = 0;
    return rc;
}
