// The header image of an index as bytes, for a journal that keeps it, and put back from there.
#include "engine/core/limits.h"
#include "engine/error/error.h"
#include "engine/index/index.h"

void i4header_image(int16_t index, uint8_t* image) {
    ntx_header_encode(i4slot(index)->header, image);
}

int16_t i4header_rebase(int16_t index, const uint8_t* image) {
    NtxHeader h;
    ntx_header_decode(image, &h);
    // The image passed this check when the pack read it; one that fails it is not that image.
    if (ntx_header_check(h) < 0) {
        u4error(kErrNotIndex, i4name(index));
        return -1;
    }
    IndexSlot* ix = i4slot(index);
    ix->header = h;
    ix->seen_version = h.version;
    ix->append_pos = 0;
    // Pages cached under another header are not the image's.
    return b4free_all(index);
}
