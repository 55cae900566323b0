// The header page of the rebuilt index, and the file cut right after the last page written.
#include <cstring>

#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/index/index.h"
#include "engine/reindex/reindex.h"

int16_t i4write_header() {
    IndexSlot* ix = i4slot(reindex_state.index);
    uint8_t page[kNtxPageSize] = {};
    // A header written anywhere but at 0 would overwrite a page.
    if (os::seek(ix->handle, 0) != 0) {
        u4error(150, ix->file_name);
        return -1;
    }
    os::truncate(ix->handle, ix->header.root + kNtxPageSize);  // a failure here is not reported
    ntx_header_encode(ix->header, page);
    if (os::write(ix->handle, page, kNtxPageSize) != kNtxPageSize) {
        u4error(160, ix->file_name);
        return -1;
    }
    return 0;
}
