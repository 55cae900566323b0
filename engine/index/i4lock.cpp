// The index lock, with its check for a header that another program has changed.
#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/index/index.h"
#include "engine/table/table.h"

namespace {

// Reads the header image from the file: 0, or -1 after error 140 when fewer bytes came.
int16_t read_header(const IndexSlot& ix, NtxHeader* header) {
    uint8_t bytes[kNtxHeaderSize];
    if (u4read_at(ix.handle, 0, bytes, kNtxHeaderSize, kErrRead, ix.file_name) < 0) return -1;
    ntx_header_decode(bytes, header);
    return 0;
}

// Whether two header images lay out key pages alike.
bool same_geometry(const NtxHeader& a, const NtxHeader& b) {
    return a.key_length == b.key_length && a.item_size == b.item_size &&
           a.max_items == b.max_items && a.half_page == b.half_page;
}

}  // namespace

int16_t i4lock(int16_t index, int16_t wait) {
    IndexSlot* ix = i4slot(index);
    if (ix == nullptr) return -1;
    if (ix->locked) return 0;
    int16_t rc = u4lock(ix->handle, u4lock_base, 1, wait);
    if (rc == -2) return -2;
    if (rc < 0) return -1;  // reported as error 400; the index is not locked
    ix = i4slot(index);
    ix->seen_version = ix->header.version;
    NtxHeader fresh;
    if (read_header(*ix, &fresh) < 0) {
        u4unlock(ix->handle, u4lock_base, 1);  // nobody would release it otherwise
        return -1;
    }
    // Another program may have written the header since the open: its geometry bounds every
    // page access, so it is checked again before it replaces the image.
    if (ntx_header_check(fresh) < 0) {
        u4error(kErrNotIndex, ix->file_name);
        u4unlock(ix->handle, u4lock_base, 1);
        return -1;
    }
    // Cached pages were checked against the layout of their time: a header rewritten under the
    // same version with another geometry drops them too, so that each page is read and checked
    // again under the layout it now has.
    const bool pages_valid = fresh.version == ix->seen_version && same_geometry(fresh, ix->header);
    ix->header = fresh;
    ix->locked = -1;
    if (pages_valid) return 0;
    ix->seen_version = ix->header.version;
    ix->append_pos = 0;
    return b4free_all(index) < 0 ? int16_t(-1) : int16_t(0);
}
