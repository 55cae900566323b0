// The header page of the rebuilt index, and the file cut right after the last page written.
#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/index/index.h"
#include "engine/reindex/reindex_internal.h"

int16_t i4write_header(const RebuildJob& job) {
    IndexSlot* ix = i4slot(job.index);
    uint8_t page[kNtxPageSize] = {};
    // The pages behind the root belong to no tree: a file that cannot be cut there fails the
    // rebuild rather than keep them.
    if (u4truncate(ix->handle, ix->header.root + kNtxPageSize, kErrWrite, ix->file_name) < 0)
        return -1;
    ntx_header_encode(ix->header, page);
    // A header that cannot be written at offset 0 must not land anywhere else.
    return u4write_at(ix->handle, 0, page, kNtxPageSize, U4Fail(kErrSeek, kErrWrite),
                      ix->file_name);
}
