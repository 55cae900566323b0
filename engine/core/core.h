// Engine core: the bottom of the engine, beside the file layer and the error reporter.
//
// What it holds: zero-filled memory blocks (u4alloc, whose failure is error 900 and ends the
// program); handle pools of equal elements with their two-way lists (h4); the arena, one block
// obtained at start-up that lends scratch memory for the length of one operation (m4); the
// engine-wide settings (core_state); the notice hook (u4notice) and the progress meter of a
// long phase (u4progress), which tells through it; numbers as fixed-width text
// (number_text.h); and the engine's fixed limits (limits.h).
//
// Invariants: a pool moves when it grows, so code keeps reference numbers and takes an element's
// address (h4ptr) only until the next allocation from that pool; every element begins with its
// next and prev links. In the arena 0 <= free <= total, pieces are taken from the bottom up and
// go back only by releasing to the mark, resetting, or restoring a saved state. Nothing here
// includes a layer above the base; start-up (d4init) is defined at the engine level.
//
// Data flow: the table, index and window layers keep their records in pools; the pack, the
// rebuild and the sort take their chunks, level buffers and sort memory from the arena and give
// them back when done; lock waits, progress and warnings leave through the notice hook, to
// whatever the program installed (nothing by default).
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/limits.h"
#include "engine/core/number_text.h"

// Memory primitives: zero-filled blocks; failure reports error 900, which ends the program.
void* u4alloc(uint16_t size);
void u4free(void* block);

// Handle pools: a header of four int16 words (free head, capacity, element size, growth
// step) lies just before element 0; the pool variable points at element 0. Every element
// starts with two int16 links, next and prev.
int16_t h4create(char** pool, int16_t capacity, int16_t element_size, int16_t growth_step);
int16_t h4alloc(char** pool, int16_t anchor);
int16_t h4free(char** pool, int16_t element);
void h4free_all(char** pool, int16_t element);
// Where h4add and h4move put an element: after the anchor, or before it.
inline constexpr int16_t kLinkAfter = 0;
inline constexpr int16_t kLinkBefore = 1;
int16_t h4add(char** pool, int16_t anchor, int16_t element, int16_t before);
int16_t h4remove(char** pool, int16_t element);
int16_t h4first(char** pool, int16_t element);
int16_t h4move(char** pool, int16_t anchor, int16_t element, int16_t before);

// Pool access helpers (header words and element links).
int16_t h4capacity(const char* pool);
int16_t h4element_size(const char* pool);
int16_t h4free_head(const char* pool);
int16_t& h4next(char* pool, int16_t element);
int16_t& h4prev(char* pool, int16_t element);
// Address of an element; valid until the next allocation from the same pool.
template <class T>
T* h4ptr(char* pool, int16_t element) {
    return reinterpret_cast<T*>(pool + static_cast<int32_t>(element) * h4element_size(pool));
}
// Releases a whole pool block (used by the engine's reset).
void h4destroy(char** pool);

// Engine start-up: every subsystem in its fixed order; 0, or -1 when already started or a step
// failed. It lies above every layer (engine/engine.cpp); the table open and the parser call it
// when the engine has not been started.
int16_t d4init();

// The arena: one large block lent for the length of one operation.
struct ArenaState {
    char* base = nullptr;
    int32_t total = 0;
    int32_t free = 0;
    int32_t mark = 0;
};
int32_t m4setup(int32_t size, int32_t minimum, int32_t step);
void m4reset();
int32_t m4avail();
void m4mark();
void m4release();
void* m4take(int32_t size, uint16_t count);
void m4save(ArenaState* record);
void m4restore(const ArenaState* record);

// Notices: what is neither an error nor a result, for a person who watches (a lock wait, how
// far a long phase is, a remark about the files). The engine hands each to one hook that the
// program sets, as it happens; without a hook they go nowhere. A lock wait is told once it has
// lasted a second, and its end only when its begin was told.
enum class NoticeKind : uint8_t {
    lock_wait,      // another program's lock has held the engine up; subject: the file
    lock_granted,   // the lock waited for is held now; subject: the file
    lock_failed,    // the wait ended without the lock, and an error report follows
    progress,       // a long phase: subject says what, done of total how far (total 0: unknown)
    progress_done,  // the phase is over; subject as its progress said
    warning,        // a remark about the files, in one line; subject: the whole text
    report,         // an error report is about to be shown; a status line goes first
    stopped,        // a signal stopped a pack at a durable point, which the next pack finishes;
                    // subject: the signal's name ("SIGINT")
};
struct Notice {
    NoticeKind kind;
    const char* subject;  // never null
    int64_t done;
    int64_t total;
};
using NoticeHook = void (*)(const Notice& notice, void* context);
// Sets the hook and the context it is handed; a null hook is silence, as at start-up.
void u4notice_hook(NoticeHook hook, void* context);
// Hands a notice to the hook, when one is set. Progress is reported a few hundred times a
// phase at most: the hook may write to the console each time.
void u4notice(NoticeKind kind, const char* subject, int64_t done = 0, int64_t total = 0);

// A long phase's progress as notices: at its start (done 0), each time the count passes one of
// about kProgressSteps steps of the total, and at its end, also when the phase ends early (the
// meter going out of scope ends it). Without a hook nothing is told, and counting costs one
// comparison, so that a loop over millions of records may count each.
inline constexpr int64_t kProgressSteps = 256;
struct U4Progress {
    std::string subject;       // what the phase does, for instance "writing the index CUST.NTX"
    int64_t total = 0;         // 0: unknown
    int64_t next = INT64_MAX;  // the count at which the next notice goes out
    int64_t step = 0;
    bool told = false;  // the start was told: its end will be
    U4Progress() = default;
    U4Progress(const U4Progress&) = delete;
    U4Progress& operator=(const U4Progress&) = delete;
    ~U4Progress();
};
void u4progress_begin(U4Progress& progress, std::string subject, int64_t total);
void u4progress_tell(U4Progress& progress, int64_t done);
// The total becomes known (or changes) while the phase runs.
void u4progress_total(U4Progress& progress, int64_t total);
// How far the phase is: done of the total.
inline void u4progress(U4Progress& progress, int64_t done) {
    if (done >= progress.next) u4progress_tell(progress, done);
}
void u4progress_end(U4Progress& progress);

// Engine-wide state of the core: start-up flag, arena and the fixed settings.
struct CoreState {
    int16_t init_pending = 1;
    ArenaState arena;
    int16_t lock_wait = 1;       // lock operations wait until granted
    int16_t read_lock_mode = 1;  // what a record read locks: -1 file, 1 record, else none
    uint8_t eof_byte = 0x1A;     // written behind the last record
    int16_t released_page_limit = 20;
    int16_t unique_error = 0;
    // Non-zero: existing files are opened for reading only (for a checker that writes nothing).
    int16_t open_read_only = 0;
    NoticeHook notice_hook = nullptr;  // set by the program; null: notices go nowhere
    void* notice_context = nullptr;
};
extern CoreState core_state;

// Brings the core back to its state before start-up, giving the arena back (engine_reset
// calls it last but one).
void core_reset();
