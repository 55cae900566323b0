// Zero-filled memory blocks; running out of memory ends the program through error 900.
#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/file/platform.h"

void* u4alloc(uint16_t size) {
    void* block = os::alloc(size);
    if (block == nullptr) u4fatal(kErrMemory);
    return block;
}

void u4free(void* block) {
    os::free(block);
}
