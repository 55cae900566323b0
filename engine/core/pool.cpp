// Handle pools: equal-sized elements addressed by number, with a free chain and
// doubly linked lists threaded through each element's first two words.
#include <cstring>

#include "engine/core/core.h"
#include "engine/error/error.h"

namespace {

// The pool pointer points past this header, at element 0. The header's four 16-bit words are the
// free chain's head, the capacity, the element size and the growth step.
constexpr int32_t kHeaderBytes = 8;
constexpr int32_t kPoolLimit = 65504;

int16_t* header(char* pool) {
    return reinterpret_cast<int16_t*>(pool - kHeaderBytes);
}
const int16_t* header(const char* pool) {
    return reinterpret_cast<const int16_t*>(pool - kHeaderBytes);
}

// The last element links to the number `to`, the capacity itself, so a free head at or above the
// capacity means that no element is free.
void number_free_chain(char* pool, int16_t from, int16_t to) {
    for (int32_t k = from; k < to; ++k)
        h4next(pool, static_cast<int16_t>(k)) = int16_t(k + 1);
}

}  // namespace

int16_t h4free_head(const char* pool) {
    return header(pool)[0];
}
int16_t h4capacity(const char* pool) {
    return header(pool)[1];
}
int16_t h4element_size(const char* pool) {
    return header(pool)[2];
}

// The element number is not checked here, and the reference points into the pool's block, so it
// dangles once h4alloc has grown the pool.
int16_t& h4next(char* pool, int16_t element) {
    return reinterpret_cast<int16_t*>(pool + int32_t(element) * h4element_size(pool))[0];
}
int16_t& h4prev(char* pool, int16_t element) {
    return reinterpret_cast<int16_t*>(pool + int32_t(element) * h4element_size(pool))[1];
}

int16_t h4create(char** pool, int16_t capacity, int16_t element_size, int16_t growth_step) {
    // Every element holds its two link words, so no element is smaller than they are.
    if (element_size < 4) element_size = 4;
    if (capacity < 1) capacity = 1;
    if (growth_step < 1) growth_step = 1;
    int32_t bytes = int32_t(capacity) * element_size + kHeaderBytes;
    // The limit keeps the size within u4alloc's 16 bits and, at four bytes or more an element, the
    // capacity at 16374 or less, within int16_t.
    if (bytes > kPoolLimit) {
        u4fatal(kErrAllocation, "h4create()");
        return -1;
    }
    char* block = static_cast<char*>(u4alloc(static_cast<uint16_t>(bytes)));
    if (block == nullptr) return -1;
    *pool = block + kHeaderBytes;
    int16_t* h = header(*pool);
    h[0] = 0;
    h[1] = capacity;
    h[2] = element_size;
    h[3] = growth_step;
    number_free_chain(*pool, 0, capacity);
    return 0;
}

void h4destroy(char** pool) {
    if (*pool != nullptr) u4free(*pool - kHeaderBytes);
    *pool = nullptr;
}

// Growth moves the block: element numbers stay valid, pointers into the pool do not. A negative
// anchor leaves the new element in a list of its own.
int16_t h4alloc(char** pool, int16_t anchor) {
    int16_t* h = header(*pool);
    if (h[0] >= h[1]) {
        int16_t capacity = h[1], size = h[2], step = h[3];
        int32_t bytes = (int32_t(capacity) + step) * size + kHeaderBytes;
        if (bytes > kPoolLimit) {
            u4fatal(kErrAllocation, "h4create()");
            return -1;
        }
        char* block = static_cast<char*>(u4alloc(static_cast<uint16_t>(bytes)));
        if (block == nullptr) return -1;
        // The copied free head already equals the old capacity, which is the first new element.
        // With capacity 10 and step 5, head 10 leads into elements 10 to 14.
        std::memcpy(block, *pool - kHeaderBytes, kHeaderBytes + size_t(capacity) * size_t(size));
        u4free(*pool - kHeaderBytes);
        *pool = block + kHeaderBytes;
        number_free_chain(*pool, capacity, int16_t(capacity + step));
        h = header(*pool);
        h[1] = int16_t(capacity + step);
    }
    char* p = *pool;
    int16_t n = h[0];
    // The head must move on before the link words, which also carry the free chain, are
    // overwritten below.
    h[0] = h4next(p, n);
    if (anchor >= 0) {
        h4prev(p, n) = anchor;
        h4next(p, n) = h4next(p, anchor);
        h4next(p, anchor) = n;
        if (h4next(p, n) >= 0) h4prev(p, h4next(p, n)) = n;
    } else {
        h4next(p, n) = -1;
        h4prev(p, n) = -1;
    }
    std::memset(p + int32_t(n) * h[2] + 4, 0, size_t(h[2] > 4 ? h[2] - 4 : 0));
    return n;
}

// Returns the previous neighbour, else the next, else -1.
int16_t h4free(char** pool, int16_t n) {
    char* p = *pool;
    if (n < 0 || n >= h4capacity(p)) {
        u4fatal(kErrOverwritten, "H4FREE");
        return -2;
    }
    int16_t next = h4next(p, n), prev = h4prev(p, n);
    if (next >= 0) h4prev(p, next) = prev;
    int16_t result = next;
    if (prev >= 0) {
        h4next(p, prev) = next;
        result = prev;
    }
    h4next(p, n) = header(p)[0];
    header(p)[0] = n;
    return result;
}

// Frees the whole list from whichever element it is given: in 1-2-3 started at 2, h4free returns
// 1, then 3, then -1.
void h4free_all(char** pool, int16_t n) {
    while (n >= 0)
        n = h4free(pool, n);
}

// The element must be unlinked already, since its old neighbours are not updated.
int16_t h4add(char** pool, int16_t anchor, int16_t element, int16_t before) {
    if (element == anchor || element < 0) return element;
    char* p = *pool;
    if (before != 0 && anchor >= 0) {
        // Placing 5 before 2 in 1-2 goes through 1-2-5 and 1-5 to 1-5-2.
        h4add(pool, anchor, element, kLinkAfter);
        h4remove(pool, anchor);
        h4add(pool, element, anchor, kLinkAfter);
        return element;
    }
    h4prev(p, element) = anchor;
    if (anchor < 0) {
        h4next(p, element) = -1;
    } else {
        h4next(p, element) = h4next(p, anchor);
        h4next(p, anchor) = element;
        if (h4next(p, element) >= 0) h4prev(p, h4next(p, element)) = element;
    }
    return element;
}

// Unlinks the element but keeps it allocated, its contents untouched.
int16_t h4remove(char** pool, int16_t n) {
    if (n < 0) return -1;
    char* p = *pool;
    int16_t next = h4next(p, n), prev = h4prev(p, n);
    int16_t result = -1;
    if (next >= 0) {
        result = next;
        h4prev(p, next) = prev;
    }
    if (prev >= 0) {
        result = prev;
        h4next(p, prev) = next;
    }
    h4next(p, n) = -1;
    h4prev(p, n) = -1;
    return result;
}

int16_t h4first(char** pool, int16_t n) {
    if (n < 0) return -1;
    while (h4prev(*pool, n) >= 0)
        n = h4prev(*pool, n);
    return n;
}

int16_t h4move(char** pool, int16_t anchor, int16_t element, int16_t before) {
    // Without this test the element would be unlinked and h4add would return without linking it
    // again.
    if (anchor == element) return element;
    h4remove(pool, element);
    return h4add(pool, anchor, element, before);
}
