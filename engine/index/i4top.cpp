// Positioning an index on its first or its last key.
#include "engine/core/core.h"
#include "engine/index/index.h"

namespace {

// Climbs to the root and moves its current entry by n (to an end of the page).
void climb_to_root(int16_t index, int32_t n) {
    if (i4slot(index)->path < 0) return;
    while (b4up(index) >= 0) {
    }
    b4move(index, n);
}

// Descends in the direction until the path head has no child: 0, or -1 after a failed read.
int16_t descend(int16_t index, int16_t direction) {
    for (;;) {
        int16_t rc = b4down(index, direction);
        if (rc == -1) return 0;
        if (rc < -1) return -1;
    }
}

int16_t head_count(int16_t index) {
    return ntx_page_count(b4slot(i4slot(index)->path)->page);
}

}  // namespace

int16_t i4top(int16_t index) {
    int16_t rc = i4lock(index, core_state.lock_wait);
    if (rc < 0) return rc;
    climb_to_root(index, -9999);
    if (descend(index, -1) < 0) return -1;
    return head_count(index) == 0 ? 3 : 0;
}

int16_t i4bottom(int16_t index) {
    int16_t rc = i4lock(index, core_state.lock_wait);
    if (rc < 0) return rc;
    climb_to_root(index, 9999);
    if (descend(index, 1) < 0) return -1;
    int16_t count = head_count(index);
    if (count == 0) return 3;
    b4slot(i4slot(index)->path)->cur = int16_t(count - 1);
    return 0;
}
