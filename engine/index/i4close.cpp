// Closing an index: written back and taken off its table, or dropped unwritten when it cannot be.
#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/index/index.h"
#include "engine/table/table.h"

namespace {

bool on_table_list(int16_t index, int16_t table) {
    for (int16_t i = d4index_newest(table); i >= 0; i = i4next(i))
        if (i == index) return true;
    return false;
}

// Frees the slot and takes it off its table's list and selection.
void free_slot(int16_t index) {
    IndexSlot* ix = i4slot(index);
    int16_t table = ix->table_ref;
    u4free(ix->key_program);
    u4free(ix->file_name);
    ix->key_program = nullptr;
    ix->file_name = nullptr;
    int16_t neighbour = h4free(&index_state.pool, index);
    d4index_unlink(table, index, neighbour);
}

bool in_use(int16_t index) {
    const IndexSlot* ix = i4slot(index);
    return ix != nullptr && ix->file_name != nullptr;
}

}  // namespace

int16_t i4close(int16_t index) {
    if (index < 0) {
        u4error(kErrIndexClose);
        return -1;
    }
    if (index_state.eviction_cursor == index) index_state.eviction_cursor = -1;
    if (!in_use(index) || !on_table_list(index, i4slot(index)->table_ref)) {
        u4error(kErrIndexClose);
        return -1;
    }
    if (b4free_all(index) < 0) return -1;
    // The index is on the disk before its lock goes, so that no program that takes the lock
    // next can find it otherwise after a power loss; the close succeeds only then.
    if (i4sync(index) < 0) return -1;
    if (i4flush(index) < 0) return -1;
    IndexSlot* ix = i4slot(index);
    if (ix->handle >= 0) {
        int rc = os::close(ix->handle);
        ix->handle = -1;  // a failed close has released the descriptor all the same
        if (rc < 0) {
            u4error(kErrIndexClose);
            return -1;
        }
    }
    free_slot(index);
    return 0;
}

void i4discard(int16_t index) {
    if (!in_use(index)) return;
    if (index_state.eviction_cursor == index) index_state.eviction_cursor = -1;
    IndexSlot* ix = i4slot(index);
    h4free_all(b4pool(), ix->path);
    h4free_all(b4pool(), ix->released_newest);
    ix->path = ix->released_newest = ix->released_oldest = -1;
    ix->released_count = 0;
    if (ix->handle >= 0) os::close(ix->handle);  // closing also releases the lock byte
    ix->handle = -1;
    ix->locked = 0;
    free_slot(index);
}
