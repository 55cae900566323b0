// Stepping an index forward or backward through its keys in index order.
#include <cstdint>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/index/index.h"

namespace {

int32_t negated(int32_t n) {
    return n == INT32_MIN ? INT32_MAX : -n;
}

BlockSlot* head(int16_t index) {
    return b4slot(i4slot(index)->path);
}

// Descends from the path head until there is no child: 0, or -1 after a failed read.
int16_t descend(int16_t index, int16_t direction) {
    for (;;) {
        int16_t rc = b4down(index, direction);
        if (rc == -1) return 0;
        if (rc < -1) return -1;
    }
}

}  // namespace

int32_t i4skip(int16_t index, int32_t n) {
    if (i4lock(index, core_state.lock_wait) < 0) return negated(n);
    int32_t remaining = n;
    int32_t dir = n >= 0 ? 1 : -1;

    int16_t rc = 0;
    if (i4slot(index)->path < 0)
        rc = i4top(index);
    else if (head(index)->cur >= ntx_page_count(head(index)->page))
        rc = i4bottom(index);
    if (rc < 0) return negated(n);
    if (rc == 3) return 0;
    // An empty index has no key to step from, wherever its position was left.
    if (b4leaf(index) && ntx_page_count(head(index)->page) == 0 &&
        h4prev(index_state.block_pool, i4slot(index)->path) < 0)
        return 0;

    while (remaining != 0) {
        if (b4leaf(index)) {
            remaining -= b4move(index, remaining);
            if (remaining == 0) return n;
            for (;;) {
                int16_t up = b4up(index);
                if (up == -2) u4fatal(kErrOverwritten, "i4skip");
                if (up < 0) {
                    // The end of the index: only the root is left on the path.
                    BlockSlot* root = head(index);
                    root->cur = int16_t(root->cur + dir < 0 ? 0 : root->cur + dir);
                    return n - remaining;
                }
                BlockSlot* parent = b4slot(up);
                if (dir > 0) {
                    if (parent->cur < ntx_page_count(parent->page)) {
                        remaining -= 1;
                        break;
                    }
                } else {
                    parent->cur = int16_t(parent->cur - 1);
                    if (parent->cur >= 0) {
                        remaining += 1;
                        break;
                    }
                }
            }
        } else {
            BlockSlot* b = head(index);
            if (dir > 0) {
                b->cur = int16_t(b->cur + 1);
                if (b->cur > ntx_page_count(b->page)) return n - remaining;
            }
            remaining -= dir;
            if (descend(index, int16_t(-dir)) < 0) return negated(n);
        }
    }
    return n;
}
