// The index lock with its change detection, the flush that writes back and unlocks, and close.
#include <cstring>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/index/index.h"
#include "engine/table/table.h"

namespace {

char** blocks() {
    return &index_state.block_pool;
}

// Reads the header image from the file: 0, or -1 after error 140 when fewer bytes came.
int16_t read_header(const IndexSlot& ix, NtxHeader* header) {
    uint8_t bytes[kNtxHeaderSize];
    if (u4read_at(ix.handle, 0, bytes, kNtxHeaderSize, kErrRead, ix.file_name) < 0) return -1;
    ntx_header_decode(bytes, header);
    return 0;
}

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
    for (int16_t b = ix->path; b >= 0; b = h4prev(*blocks(), b))
        if (b4slot(b)->dirty && b4write(index, b) < 0) rc = -1;
    for (int16_t b = ix->released_newest; b >= 0; b = h4prev(*blocks(), b))
        if (b4slot(b)->dirty && b4write(index, b) < 0) rc = -1;
    return rc;
}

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
    ix->header = fresh;
    ix->locked = -1;
    if (ix->header.version == ix->seen_version) return 0;
    ix->seen_version = ix->header.version;
    ix->append_pos = 0;
    return b4free_all(index) < 0 ? int16_t(-1) : int16_t(0);
}

int16_t i4flush(int16_t index) {
    if (index < 0) {
        for (int16_t i = d4index_newest(d4select(-1)); i >= 0; i = i4next(i))
            if (i4flush(i) < 0) return -1;
        return 0;
    }
    if (i4slot(index) == nullptr) return -1;
    // A page that could not be written makes the flush fail, so that nobody takes the index
    // for stored; the header and the lock are handled all the same.
    int16_t rc = write_dirty_pages(index);
    IndexSlot* ix = i4slot(index);
    if (ix->locked == 0) return rc;
    if (ix->header.version != ix->seen_version) {
        ix->seen_version = ix->header.version;
        if (write_header(*ix) < 0) return -1;
    }
    if (u4unlock(ix->handle, u4lock_base, 1) < 0) {
        u4error(kErrUnlock, i4slot(index)->file_name);
        return -1;
    }
    i4slot(index)->locked = 0;
    return rc;
}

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
    if (i4flush(index) < 0) return -1;
    IndexSlot* ix = i4slot(index);
    // The close succeeds only once the index is on the disk.
    if (ix->handle >= 0 && u4sync(ix->handle, kErrWrite, ix->file_name) < 0) return -1;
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
    h4free_all(blocks(), ix->path);
    h4free_all(blocks(), ix->released_newest);
    ix->path = ix->released_newest = ix->released_oldest = -1;
    ix->released_count = 0;
    if (ix->handle >= 0) os::close(ix->handle);  // closing also releases the lock byte
    ix->handle = -1;
    ix->locked = 0;
    free_slot(index);
}
