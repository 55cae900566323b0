// What the pieces of the operating-system seam share, and nothing outside the seam includes:
// the real calls (platform.cpp) keep the table of open files, ask the test double
// (platform_double.cpp) about every call before they make it and hand it what they changed, and
// find names on the disk through the case-blind lookup (platform_names.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "engine/file/platform.h"

namespace os::seam {

// A file opened through the seam: the canonical name the engine gave it, and its absolute path
// as found on the disk (by which the double names files). A file without a name has an empty
// path and the folder where it lives for its canonical name; the double never records it.
struct OpenFile {
    std::string canonical;
    std::string path;
    NameFound found;  // how the name was found on the disk
};
// The open file of a descriptor, or null for one the seam did not open.
const OpenFile* open_file(int fd);

// The test double. Counts one call of op (on descriptor fd, or on the file of that name) and
// returns the fault planned for it, or null; every call but memory also counts for Op::any.
const Fault* next_call(Op op, int fd = -1, const char* name = nullptr);
// The system's error number of an injected lock fault.
int fault_errno(Fault fault);
// Whether the changes of files are being recorded, and one change to keep (of an open file).
bool recording();
void record(int fd, IoEvent::Kind kind, int64_t offset, const void* bytes, int32_t count);
// One change that names a file or folder by its absolute path (a removal, a folder's sync).
void record_path(IoEvent::Kind kind, const std::string& path);
// The fixed clock (-1: none) and the fixed physical memory (0: none).
int64_t fixed_clock();
int64_t fixed_monotonic();  // -1: none
uint64_t fixed_memory();

// The case-blind lookup. Resolves every component of name but (when keep_last) the last, which
// is kept as given; a component that is not on the disk is kept as given too, and clears
// *found_all. spelling, when given, is name as the user spelled it (the same length): its
// spelling of a component is tried first. When alike is given, each component that matches
// other files besides the one found adds them all, the one found among them, as paths. False
// when the name or the path found is too long for the system.
bool resolve(const char* name, bool keep_last, std::string& out, bool* found_all = nullptr,
             const char* spelling = nullptr, std::vector<std::string>* alike = nullptr);
// The path of name in folder dir (empty: the current folder).
std::string join(const std::string& dir, const std::string& name);
// Starts a helper thread running body with every signal blocked, so that each signal still
// reaches the main thread, which holds the stop signals while it works towards a durable
// point: false (thread left empty) when the system gives no thread.
bool start_helper(std::thread& thread, void (*body)());

}  // namespace os::seam
