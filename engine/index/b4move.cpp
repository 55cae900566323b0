// Moving the current entry of the path head within its page.
#include <cstdint>

#include "engine/index/index.h"

// Clamps the step to the page and returns the part taken, so a caller learns where it stopped.
int32_t b4move(int16_t index, int32_t n) {
    const IndexSlot* ix = i4slot(index);
    if (ix == nullptr || ix->path < 0) return n == INT32_MIN ? INT32_MAX : -n;
    BlockSlot* b = b4slot(ix->path);
    int32_t count = ntx_page_count(b->page);
    int32_t moved;
    if (n > 0) {
        int32_t room = count - b->cur;
        // With 5 entries, cur 3 and n 4, a leaf moves 1, to its last key; a branch moves 2, onto
        // the entry past its keys.
        if (room != 0 && b4leaf(index)) --room;
        moved = n <= room ? n : room;
    } else {
        int32_t room = -int32_t(b->cur);
        moved = n >= room ? n : room;
    }
    b->cur = int16_t(b->cur + moved);
    return moved;
}
