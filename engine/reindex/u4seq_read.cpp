// The sequential reader: records read front to back in large reads aligned to 1024 bytes.
#include <algorithm>
#include <cstring>

#include "engine/error/error.h"
#include "engine/file/file.h"
#include "engine/reindex/seq_io.h"

namespace {

constexpr int32_t kMaxBuffer = 64512;

// Delivers count bytes to destination, or drops them when destination is null.
int16_t deliver(SeqReader& r, char* destination, int32_t count) {
    // A request that outlasts the buffered bytes takes several rounds, each copying what is left
    // and then refilling.
    while (true) {
        if (r.size == 0) {
            int32_t n = count == 0 ? 0 : u4read(r.handle, destination, count);
            if (n < count) {
                u4error(kErrRead, u4file_name(r.handle));
                return -1;
            }
            return 0;
        }
        if (r.left == 0) {
            r.pos = 0;
            int32_t n = u4read(r.handle, r.buffer, r.size);
            // A request for no bytes still fills an empty buffer, which is how the init call
            // preloads it; meeting the end of the file there is no error, while a request still
            // owed bytes fails.
            if (n == 0 && count == 0) return 0;
            if (n <= 0) {
                u4error(kErrRead, u4file_name(r.handle));
                return -1;
            }
            r.left = n;
        }
        int32_t part = std::min(count, r.left);
        if (destination != nullptr) {
            std::memcpy(destination, r.buffer + r.pos, size_t(part));
            destination += part;
        }
        r.pos += part;
        r.left -= part;
        count -= part;
        if (count == 0) return 0;
    }
}

}  // namespace

int16_t u4seq_read_init(SeqReader& r, int16_t handle, char* buffer, int32_t size, int32_t start) {
    r.handle = handle;
    r.buffer = buffer;
    // Rounded down to whole blocks: 5000 gives 4096, and 70000 gives the cap, 64512, itself 63
    // blocks.
    r.size = std::min(size / 1024 * 1024, kMaxBuffer);
    r.left = r.pos = 0;
    int32_t seek_to = start;
    // A buffer below 1024 bytes keeps its own size and starts exactly at start; size 0 reads
    // straight into the caller's memory.
    if (r.size == 0)
        r.size = size;
    else
        seek_to = start / 1024 * 1024;
    if (u4seek(handle, seek_to, kErrSeek, u4file_name(handle)) < 0) return -1;
    if (r.size == 0) return 0;
    // With start 2500 the seek goes to 2048, and 452 bytes are dropped here.
    return deliver(r, nullptr, start - seek_to);
}

int16_t u4seq_read(SeqReader& reader, void* destination, int32_t count) {
    return deliver(reader, static_cast<char*>(destination), count);
}
