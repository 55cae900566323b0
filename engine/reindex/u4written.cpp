// What becomes of the writes of a file written front to back: the writeback started as they go,
// the page cache's copies given back well behind it.
#include "engine/file/platform.h"
#include "engine/reindex/seq_io.h"

namespace {

// Writeback is started on pieces of at least this size: fewer calls, and the disk still busy.
constexpr int64_t kWritebackPiece = 1 << 20;

}  // namespace

void u4written(WrittenTail& t, int16_t handle, int64_t bytes, int64_t keep, bool all) {
    t.at += bytes;
    if (t.at - t.unstarted < kWritebackPiece && !(all && t.at > t.unstarted)) return;
    os::writeback(handle, t.unstarted, t.at - t.unstarted);
    t.unstarted = t.at;
    if (t.unstarted - t.cached >= keep + kWritebackPiece) {
        os::drop_cached(handle, t.cached, t.unstarted - keep - t.cached);
        t.cached = t.unstarted - keep;
    }
}
