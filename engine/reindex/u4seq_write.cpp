// The sequential writer: pages written front to back through one buffer, each full buffer
// ending at a file offset that is a multiple of the buffer's size.
#include <algorithm>
#include <cstring>

#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/reindex/seq_io.h"

namespace {

// What was written this far behind the writeback's start has reached the disk: its pages are
// given back. An index of less (10,000,000 keys of 8 bytes) stays in the cache whole, for the
// programs that open it next.
constexpr int64_t kCachedBehind = int64_t{256} << 20;

// Writes bytes of the buffer at the writer's position; with all, starts the writeback of
// whatever is left.
int16_t write_fill(SeqWriter& w, int32_t bytes, bool all) {
    if (u4write_whole(w.handle, w.buffer, bytes) < 0) return -1;
    u4written(w.written, w.handle, bytes, kCachedBehind, all);
    return 0;
}

}  // namespace

int16_t u4seq_write_init(SeqWriter& w, int16_t handle, char* buffer, int32_t size, int32_t start) {
    size = size / 1024 * 1024;
    if (u4seek(handle, start, kErrSeek, u4file_name(handle)) < 0) return -1;
    w.handle = handle;
    w.buffer = buffer;
    w.size = size;
    w.capacity = size != 0 ? size - 1024 + start % 1024 : 0;
    w.room = w.capacity;
    w.written = WrittenTail{start, start, start};
    return 0;
}

int16_t u4seq_write(SeqWriter& w, const void* source, int32_t count) {
    if (w.capacity == 0) return u4write(w.handle, source, count);
    const char* p = static_cast<const char*>(source);
    while (count > 0) {
        if (w.room == 0) {
            if (write_fill(w, w.capacity, false) < 0) return -1;
            w.capacity = w.room = w.size;
        }
        int32_t part = std::min(count, w.room);
        std::memcpy(w.buffer + (w.capacity - w.room), p, size_t(part));
        w.room -= part;
        p += part;
        count -= part;
    }
    return 0;
}

int16_t u4seq_flush(SeqWriter& w) {
    if (w.buffer == nullptr || w.room == w.capacity) return 0;
    int32_t held = w.capacity - w.room;
    w.capacity = w.room = w.size;
    return write_fill(w, held, true);
}
