// Rebuilding indexes from their table: the table locked and written back, each index rebuilt in
// turn, the rebuild's memory given back at the end.
#include <cstring>

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/expr/expr.h"
#include "engine/file/platform.h"
#include "engine/index/index.h"
#include "engine/reindex/reindex.h"
#include "engine/table/table.h"

namespace {

// The key left over by the bottom-up build goes in through the ordinary insertion; the
// index's filter is not asked again, since the record that gave the key has passed it.
int16_t add_leftover(int16_t index) {
    ReindexState& r = reindex_state;
    int32_t recno = ntx_entry_recno(r.pending);
    if (recno == 0) return 0;
    char key[kNtxMaxKeyLength + 1] = {};
    std::memcpy(key, ntx_entry_key(r.pending), size_t(r.key_length));
    int16_t rc = i4add_key(index, key, recno);
    if (rc == 0) return 0;
    if (rc > 0) u4error(kErrIndexBuild, i4name(index));  // the tree refused a key it must take
    return -1;
}

int16_t rebuild_proper(int16_t index) {
    if (i4rebuild_setup(index) < 0) return -1;
    if (i4check_index_size(index) < 0) return -1;
    if (i4plan_memory(index) < 0) return -1;
    ReindexState& r = reindex_state;
    if (r.io_size == 0) r.side_buffer = static_cast<char*>(os::alloc(kRebuildLargeBuffer));
    if (i4collect(index) < 0) return -1;
    if (i4build_tree() < 0) return -1;
    if (u4seq_flush() < 0 || i4write_header() < 0) return -1;
    return add_leftover(index);
}

}  // namespace

char* i4stream_buffer() {
    const ReindexState& r = reindex_state;
    return r.io_size != 0 ? r.io_buffer : r.side_buffer;
}

int32_t i4stream_size() {
    const ReindexState& r = reindex_state;
    if (r.io_size != 0) return r.io_size;
    return r.side_buffer != nullptr ? kRebuildLargeBuffer : 0;
}

int16_t i4rebuild(int16_t index) {
    ReindexState& r = reindex_state;
    r.io_buffer = nullptr;
    r.io_size = 0;
    r.reader = SeqReader{};
    r.writer = SeqWriter{};
    int16_t rc = rebuild_proper(index);
    os::free(r.side_buffer);
    r.side_buffer = nullptr;
    s4free();
    i4scratch_leave();
    // The pages that the leftover key changed must reach the file: a failed flush fails the
    // rebuild, so that nobody takes the index for good.
    if (i4flush(index) < 0) rc = -1;
    return rc < 0 ? int16_t(-1) : int16_t(0);
}

int16_t i4reindex(int16_t index) {
    int16_t table = -1;
    if (index >= 0) {
        const IndexSlot* ix = i4slot(index);
        if (ix == nullptr || ix->file_name == nullptr) {
            u4error(kErrIndexClose);
            return -1;
        }
        table = ix->table_ref;
    }
    int16_t previous = d4select(table);
    int16_t rc = d4lock_all(core_state.lock_wait, kReleasePages);
    if (rc < 0) {
        d4reselect(previous);
        return rc;
    }
    if (d4flush(d4select(-1)) < 0 || d4flush(-1) < 0) {
        d4reselect(previous);
        return -1;
    }
    ArenaState saved;
    m4save(&saved);
    reindex_state.record_count = d4reccount();
    rc = 0;
    if (index >= 0) {
        rc = i4rebuild(index);
    } else {
        for (int16_t i = d4index_newest(d4select(-1)); i >= 0 && rc == 0; i = i4next(i))
            rc = i4rebuild(i);
    }
    d4blank();
    d4reselect(previous);
    m4restore(&saved);
    i4scratch_give_back();
    return rc < 0 ? int16_t(-1) : int16_t(0);
}
