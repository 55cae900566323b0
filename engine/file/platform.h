// The operating-system seam: every file, lock, memory, clock and exit service that the engine
// uses goes through these functions, so that tests can inject faults at chosen calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace os {

// File services. Results follow the system: a handle or -1, a byte count or -1.
// An existing file opens deny-none: it holds a shared flock for as long as it is open, as the
// programs that share the files emulate the DOS sharing modes (deny-none shared, any deny mode
// exclusive). Another program's exclusive hold refuses the open with kSharingViolation; on a
// file system without flock the file opens without a sharing mode.
// An existing file's name is resolved by case (see resolve_name), the user's spelling first
// when it is given.
int open_existing(const char* canonical_name, const char* spelling = nullptr);  // read and write
int open_existing_read(const char* canonical_name, const char* spelling = nullptr);  // reading
int create_new(const char* canonical_name);  // read and write; fails if the file exists
// A file without a name in the current folder, gone with its close (or the end of the
// process): a handle, or -1. Where the file system has no such files the error is EOPNOTSUPP,
// and the caller may create a named file and remove its name at once instead. Its file_name is
// the absolute path of the folder where it lives.
int create_unnamed();
int32_t read(int fd, void* buffer, int32_t count);
int32_t write(int fd, const void* buffer, int32_t count);
int64_t seek(int fd, int64_t offset);  // from the start; the new position, or -1
// Reads up to count bytes at offset without moving the file position, in one system call: the
// number read, -1 when the read fails, -2 when the offset cannot be reached. The test double
// counts it as a seek and then a read, and injects their faults in that order.
int32_t read_at(int fd, void* buffer, int32_t count, int64_t offset);
int close(int fd);                       // 0 or -1
int64_t length(int fd);                  // the file length, or -1
bool same_file(int fd_a, int fd_b);      // whether two open files are one file on the disk
int truncate(int fd, int64_t length);    // 0 or -1
int sync(int fd);                        // puts the file's written data on the disk: 0 or -1
int remove(const char* canonical_name);  // 0 or -1
// Starts the disk's writeback of bytes written at offset, and returns without waiting, so that
// a later sync finds less to do: only advice, which makes nothing durable. 0, or -1 when the
// system refused it (callers may ignore that: the sync reports any failure of the writes). A file
// system that cannot start it early counts as done. It leaves last_error as it was.
int writeback(int fd, int64_t offset, int64_t length);
// Gives back the page cache's copies of bytes at offset that are already on the disk (the others
// stay, and their writeback is started), so that a large file written or read front to back
// reuses the same few pages instead of taking fresh memory from the system for each: only advice,
// which loses nothing. 0, or -1 when the system refused it; counted as a writeback by the test
// double. It leaves last_error as it was.
int drop_cached(int fd, int64_t offset, int64_t length);
// Makes the folder that holds the named file durable, so that a file created or removed there
// stays so after a power loss: 0 or -1. A file system that cannot sync a folder counts as done.
int sync_folder(const char* canonical_name);
// Reserves the file's space up to length bytes, growing it with zero bytes where it is shorter,
// so that writes within that length cannot find the disk full: 0 or -1 (ENOSPC when the disk
// has no room). Where the file system cannot reserve space, the zero bytes are written instead.
int allocate(int fd, int64_t length);
// The file's full path on the disk (links resolved), or its absolute path as opened when the
// system does not tell; "" for a descriptor the seam did not open.
std::string full_path(int fd);

// The signals that ask a program to stop (SIGINT, SIGTERM, SIGHUP) can be held for a stretch
// of work that must reach a durable point first: held, they wait blocked. held_stop_signal
// names the first one that came meanwhile and that the program does not ignore, or 0.
// Releasing lets the waiting ones through as usual. end_by_signal ends the process as that
// signal ends a program by default.
void hold_stop_signals();
int held_stop_signal();
void release_stop_signals();
[[noreturn]] void end_by_signal(int signal_number);
const char* signal_name(int signal_number);  // "SIGINT", ...

// The error numbers that the lock calls give: another holder conflicts, the system has no
// lock support, or a failure of another kind (an I/O error, when the system names none).
inline constexpr int kLockConflict = 13;
inline constexpr int kLockUnsupported = 22;
inline constexpr int kLockOtherError = 5;

// Byte-range locks on one open file: 0 when granted, else the error number
// (kLockConflict, kLockUnsupported, other values as they come).
int lock(int fd, int32_t first, int32_t length, bool wait);
// Like a waiting lock, but gives up after the milliseconds with kLockConflict.
int lock_within(int fd, int32_t first, int32_t length, int milliseconds);
int unlock(int fd, int32_t first, int32_t length);
// A shared lock for a reader that changes nothing: it keeps writers out, not other readers.
int lock_shared(int fd, int32_t first, int32_t length, bool wait);

// Why the last file or lock call failed: the system's error number captured at that call
// (injected faults included), or 0 when it succeeded; and the system's text for a number.
// set_last_error records a failure found before any call could be made.
// kSharingViolation is the DOS sharing violation (its number 32), kept apart from the system's
// numbers: another program holds the file exclusively. reason() calls it "in use by another
// program".
inline constexpr int kSharingViolation = 4096 + 32;
int last_error();
void set_last_error(int error);
const char* reason(int error);

// Zero-filled memory, or null; a large block gets the system's large pages where it can,
// until faulting some in ahead has shown them slower than small pages (see populate).
void* alloc(size_t size);
// The same for data that streams through it front to back: small pages only. A sequential
// pass gains little from large pages, and a fresh large page can cost many times what its
// small pages cost (on a virtual machine whose host took the memory back).
void* alloc_streamed(size_t size);
void free(void* block);
// Faults in the pages of a block from alloc that nothing uses yet, for writing, so that its
// first use finds them ready instead of waiting for the system to clear each one: only a hint
// (where the system cannot, the pages come on first use as always). Safe on any thread, as it
// touches nothing of the seam's. Where a piece of large pages takes longer to fault in than its
// small pages would, the rest of the block, and every block asked for after it, take small
// pages.
void populate(void* block, size_t size);
// The same on a helper thread, while the caller goes on and may already use the block; only
// where the system faults pages in itself (nothing where it cannot, or where no thread can be
// had). The block must not be freed before populate_wait returns, which waits for the helper.
// Blocks given while the helper works wait for it in turn (a few at most; one more waits for
// them all); populate_wait without a helper returns at once.
void populate_ahead(void* block, size_t size);
void populate_wait();
// A helper thread for work beside the caller's: beside_begin starts it (true, or false when no
// thread can be had: the jobs then run at once on the caller's), beside_run hands it a job once
// the one before has ended (or runs it at once without a helper), beside_wait waits until the
// job handed over last has ended, and beside_end waits for it and ends the thread. A job runs
// with every signal blocked and touches nothing that the caller uses meanwhile: the caller
// reads what a job wrote only after beside_wait (or the next beside_run) has returned.
bool beside_begin();
void beside_run(void (*job)(void*), void* arg);
void beside_wait();
void beside_end();
// Bytes of physical memory of the machine, or 0 when the system does not tell.
uint64_t physical_memory();

// Seconds since 1970 and the local calendar time for them.
int64_t now();
// Milliseconds of a clock that only goes forward, from an arbitrary start: for how long a phase
// has lasted.
int64_t monotonic_ms();
void local_time(int64_t seconds, std::tm* out);

// Writes to the console before any window exists (standard error), and to standard output.
void console_write(const void* bytes, size_t count);
bool console_is_terminal();  // whether a person watches standard error
int console_columns();       // the width of that terminal, 80 when it does not tell
void stdout_write(const char* text);

// Flushes standard output and ends the process.
[[noreturn]] void exit(int status);

// Resolves a canonical (upper-case) name against the disk, one path component at a time
// (platform_names.cpp): an entry spelled as the user spelled it (spelling: the canonical name
// with the user's letters, or null) wins, then one of exactly the canonical spelling, else the
// first entry in byte order that matches without regard to ASCII case. Returns false when a
// component is missing.
bool resolve_name(const char* canonical_name, char* out, size_t out_size,
                  const char* spelling = nullptr);
// The canonical name an open file was opened by (for a file without a name, the folder where
// it lives), or "" for a descriptor the seam did not open.
const char* file_name(int fd);
// How an existing file's name was found on the disk: the path taken, and where a component of
// it matched other files that differ from it only in case, all of them (the one taken
// included) as paths, in byte order; empty when the name matched one file alone.
struct NameFound {
    std::string taken;
    std::vector<std::string> alike;
};
// For a descriptor the seam did not open, or a file it created, both are empty.
const NameFound& name_found(int fd);

// The test double (platform_double.cpp): fault injection at chosen calls, and a fixed clock.
// allocate counts as a write (failing, it finds the disk full) and sync_folder as a sync;
// writeback is a kind of its own.
enum class Op {
    open,
    create,
    read,
    write,
    seek,
    close,
    length,
    truncate,
    remove,
    lock,
    unlock,
    alloc,
    sync,
    writeback,
    any,  // every call above but alloc: inject(Op::any, n, ...) fails the nth call of any kind
    count_
};
enum class Fault {
    fail,         // the call fails (-1, or null for memory)
    short_count,  // a read or write transfers fewer bytes than asked (half, rounded down)
    errno13,      // a lock is refused as held by another program; an open, as held
                  // exclusively by another program (the sharing violation); a read fails
                  // for a moment (EAGAIN)
    errno22,      // a lock or unlock is refused for lack of lock support; an open finds no
                  // flock (it opens without a sharing mode); a file without a name cannot be
                  // had (EOPNOTSUPP)
    errno_other,  // a lock or unlock is refused with kLockOtherError
};
// The nth call of op from now (1 = the next one) suffers the fault; 0 = every call from now.
// An injected failure leaves in errno (and in last_error) what the real call would give.
void inject(Op op, int nth, Fault fault);
// The same, counting only the calls on one file: the open file of a handle, or the file whose
// path ends in name (compared without regard to ASCII case, from a '/' or the start).
void inject_on(int fd, Op op, int nth, Fault fault);
void inject_on(const char* name, Op op, int nth, Fault fault);
void clear_faults();
int calls(Op op);  // calls of op since the last clear_faults
// The kind of the last call that suffered an injected fault since clear_faults; count_ for none.
Op faulted();
// While on, the kind of every call (but alloc) is kept in order, from clear_faults on.
void trace_calls(bool on);
const std::vector<Op>& traced_calls();
void set_clock(int64_t seconds);           // -1 = the real clock
void set_monotonic_ms(int64_t ms);         // what monotonic_ms tells; -1 = the real clock
void set_physical_memory(uint64_t bytes);  // what physical_memory tells; 0 = the machine's
// As if faulting in large pages had shown them slow (alloc asks for none, populate asks for
// small ones); reset clears it.
void set_large_pages_slow(bool slow);
void reset();  // clears faults and the fixed clock
// The nth call of op from now (counted as inject counts) first sends the process the signal,
// as a user or another program would at that moment.
void raise_at(Op op, int nth, int signal_number);

// The recording double: while on, every write, sync and truncation of a file opened through
// the seam, every removal and every sync of a folder is kept in order, so that a test can
// rebuild what a crash at any moment would leave. allocate is kept as a truncation that grows;
// a writeback is not kept, since it makes nothing durable.
struct IoEvent {
    // remove: the file's name left its folder; sync_folder: the folder's entries were made
    // durable (file names the folder).
    enum Kind { write, sync, truncate, remove, sync_folder } kind;
    std::string file;   // the file's absolute path as opened
    int64_t offset;     // write: where the bytes went; truncate: the new length
    std::string bytes;  // write: the bytes written
};
void record_io(bool on);  // on: starts afresh; off: stops and keeps what was recorded
const std::vector<IoEvent>& recorded_io();

}  // namespace os
