// Sequential file access: a file read, or written, front to back through one buffer, in
// large calls aligned to the file's 1024-byte boundaries. 0, or -1 after the report.
#pragma once

#include <cstdint>

// The reader: every buffer fill begins on a 1024-byte boundary of the file.
struct SeqReader {
    int16_t handle = -1;
    char* buffer = nullptr;
    int32_t size = 0;  // 0: unbuffered
    int32_t left = 0;  // bytes of the buffer not yet delivered
    int32_t pos = 0;   // where the next delivery starts in the buffer
};
int16_t u4seq_read_init(SeqReader& reader, int16_t handle, char* buffer, int32_t size,
                        int32_t start);
int16_t u4seq_read(SeqReader& reader, void* destination, int32_t count);

// What became of the writes of a file written front to back: the disk's writeback is started
// on every megabyte or so, so that the file's sync waits less, and what lies more than keep
// bytes behind that start is given back by the page cache, so that a large file reuses the same
// pages instead of taking fresh ones from the system for every megabyte.
struct WrittenTail {
    int64_t at = 0;         // the end of what was written
    int64_t unstarted = 0;  // from here on no writeback was started yet
    int64_t cached = 0;     // from here on the page cache keeps what was written
};
// bytes more written at tail.at; with all, the writeback of whatever is left starts now.
void u4written(WrittenTail& tail, int16_t handle, int64_t bytes, int64_t keep, bool all);

// The writer: every full buffer written ends at a multiple of the buffer size; its writes go
// as WrittenTail says.
struct SeqWriter {
    int16_t handle = -1;
    char* buffer = nullptr;
    int32_t size = 0;
    int32_t capacity = 0;  // bytes of the current fill; 0: unbuffered
    int32_t room = 0;      // bytes of the current fill still free
    WrittenTail written;   // at: the file offset of the current fill
};
int16_t u4seq_write_init(SeqWriter& writer, int16_t handle, char* buffer, int32_t size,
                         int32_t start);
int16_t u4seq_write(SeqWriter& writer, const void* source, int32_t count);
int16_t u4seq_flush(SeqWriter& writer);
