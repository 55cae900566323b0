// File layer: canonical names, file access and the lock protocol, over the operating-system seam.
//
// What it holds: the canonical form of a file name (u4name), which the engine stores, compares
// and shows; opening, creating and removing files; reads and writes at the file position and at
// an offset, seeks, cuts and syncs, each reporting its failure; memory moves; the byte-range
// locks; the little-endian field helpers of the file formats (little_endian.h); and platform.h,
// the seam through which every system service passes (the system calls in platform.cpp, the
// test double in platform_double.cpp, the case-blind lookup of names in platform_names.cpp).
//
// Invariants: no file outside the seam calls the system for files, locks, memory, the clock or
// the exit (the screen and keyboard have a seam of their own, error/screen.h). A failure is
// reported once, here (unless the caller asks for quiet), with the error number the operation
// or its caller names, and callers only test the result; the system's reason stays with the seam
// (os::last_error) for the report's last line. A short read at the end of a file is no failure
// for u4read and u4read_upto, but the other positioned transfers move exactly their count or
// fail. Every lock byte lies at or above u4lock_base, far above any data.
//
// Data flow: a name comes in canonical, is found on the disk without regard to case, and its
// open file keeps the canonical name for messages and lock waits; table, index and sort pages go
// through the positioned transfers to the seam, which the double can fail, count or record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/file/little_endian.h"
#include "engine/file/platform.h"

// Canonical names are kept whole up to the platform's path limit (terminator included);
// a longer name fails to open with error 120 (or 100) and the name.
inline constexpr int32_t u4name_max = 4096;
// Size of a buffer for u4name's result: the longest name that can open, a default extension
// of up to 7 characters, and the two terminating NULs.
inline constexpr int32_t u4name_size = u4name_max + 10;

// Canonical form of name in result (u4name_size bytes): trailing blanks and NULs removed,
// ASCII letters upper-cased, and default_extension appended when the last path component has
// no dot (with a dot put before it when it has none).
void u4name(char* result, const char* name, const char* default_extension);
// 1 when c may appear in a file name (letters, digits, backslash, '.', '_', ':'), else 0.
int16_t u4name_char(char c);

// Opens a file by canonical name. Modes: 0 and 4 open an existing file for reading and
// writing (error 120), 1 creates a new one that must not exist (error 100); adding 8 keeps
// the failure quiet. An existing file is looked for as given spells the name (the name as
// the user gave it, before u4name; null for none), then as the canonical name, then without
// regard to case; when files that differ only in case match, a warning notice says which was
// taken. The handle, or -1.
int16_t u4open(const char* name, int16_t mode, const char* given = nullptr);
inline constexpr int16_t kOpenExisting = 0;
inline constexpr int16_t kOpenExclusive = 4;  // opened as kOpenExisting here
inline constexpr int16_t kOpenCreate = 1;
inline constexpr int16_t kOpenQuiet = 8;
// Creates a file without a name in the current folder, gone with its close, and reports
// nothing: the handle, or -1 with os::last_error() EOPNOTSUPP where the file system has no such
// files (a named file then does, whose name the caller removes at once).
int16_t u4create_unnamed();
// The canonical name of an open file, for the line of a report that names it (for a file
// without a name, the folder where it lives); null for a handle the seam did not open.
const char* u4file_name(int16_t handle);
// Removes a file: 0, or -1 (never reported).
int16_t u4remove(const char* name);

// Reads up to count bytes: the number read (fewer at the end of the file), or -1 after
// error 140.
int32_t u4read(int16_t handle, void* destination, int32_t count);
// Writes count bytes: 0, or -1 after error 160 when any of them could not be written.
int16_t u4write(int16_t handle, const void* source, int32_t count);
// The same in one system call, however large: the system takes a large write on an aligned
// offset at far less cost per byte than the same bytes in 65520-byte pieces.
int16_t u4write_whole(int16_t handle, const void* source, int32_t count);
// Writes count bytes and reports nothing (a device window's output): the number written, or -1.
int32_t u4write_quiet(int16_t handle, const void* source, int32_t count);

// Positioned transfers: exactly count bytes at offset of the file, in one system call each for
// the seek and the transfer. When they come up short, they report fail.seek_code with the
// first detail line (the file's name) if the offset could not be reached, else fail.code with
// every detail line; kQuiet reports nothing. 0, or -1 when not all bytes moved.
inline constexpr int16_t kQuiet = 0;
struct U4Fail {
    int16_t seek_code;
    int16_t code;
    constexpr U4Fail(int16_t both) : seek_code(both), code(both) {}
    constexpr U4Fail(int16_t seek, int16_t transfer) : seek_code(seek), code(transfer) {}
};
int16_t u4read_at_list(int16_t handle, int64_t offset, void* destination, int32_t count,
                       U4Fail fail, std::span<const char* const> details);
int16_t u4write_at_list(int16_t handle, int64_t offset, const void* source, int32_t count,
                        U4Fail fail, std::span<const char* const> details);
template <class... Details>
int16_t u4read_at(int16_t handle, int64_t offset, void* destination, int32_t count, U4Fail fail,
                  Details... details) {
    const char* const lines[] = {details..., nullptr};
    return u4read_at_list(handle, offset, destination, count, fail,
                          std::span<const char* const>(lines, sizeof...(Details)));
}
template <class... Details>
int16_t u4write_at(int16_t handle, int64_t offset, const void* source, int32_t count, U4Fail fail,
                   Details... details) {
    const char* const lines[] = {details..., nullptr};
    return u4write_at_list(handle, offset, source, count, fail,
                           std::span<const char* const>(lines, sizeof...(Details)));
}
// Reads up to count bytes at offset and reports nothing: the number read (fewer at the end
// of the file), or -1 when the offset could not be reached or the read failed.
int32_t u4read_upto(int16_t handle, int64_t offset, void* destination, int32_t count);
// Moves the file position to offset: 0, or -1 after reporting code with the file's name.
int16_t u4seek(int16_t handle, int64_t offset, int16_t code, const char* name);
// Cuts or extends the file to length bytes: 0, or -1 after reporting code with the file's name.
int16_t u4truncate(int16_t handle, int64_t length, int16_t code, const char* name);
// Makes what was written to the file durable: 0, or -1 after reporting code with the file's name.
int16_t u4sync(int16_t handle, int16_t code, const char* name);

// CRC-32 of size bytes, continuing a crc computed so far (0 to begin): the checksum of the
// journal's records and staged data.
uint32_t u4crc32(uint32_t crc, const void* data, size_t size);
// A 64-bit checksum of size bytes from seed, many times faster than u4crc32: for the journal's
// staged records, of which a whole chunk is checked before each progress record.
uint64_t u4sum64(uint64_t seed, const void* data, size_t size);

// Memory moves: copy (front to back, so copying down within one block is safe), fill, and
// an unsigned byte-by-byte comparison (negative, 0 or positive).
void u4copy(void* destination, const void* source, int32_t count);
void u4fill(void* destination, uint8_t value, int32_t count);
int16_t u4compare(const void* first, const void* second, uint16_t count);

// Byte-range locks. u4lock: 0 locked (also on a system without lock support), -2 held by
// another program and not waiting, -1 after error 400. u4unlock: 0, or -1 after error 450.
int16_t u4lock(int16_t handle, int32_t first, int32_t length, int16_t wait);
// The wait argument of the lock operations: wait until granted, or answer at once.
inline constexpr int16_t kWait = 1;
inline constexpr int16_t kNoWait = 0;
int16_t u4unlock(int16_t handle, int32_t first, int32_t length);

// Where the lock bytes of a file begin: far above any real data.
inline constexpr int32_t u4lock_base = 1000000000;
// The length of a table's whole-file lock from u4lock_base: it covers every record's lock
// byte and the append byte.
inline constexpr int32_t u4lock_whole_length = 1000000000;
