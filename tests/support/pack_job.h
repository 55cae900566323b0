// The tool's job run in the test's own process (open the table whole, open its indexes, pack,
// close), and what a job stopped at any moment must leave: for the tests that stop it by a
// crash state, a failing call or a signal, and then let the next job finish it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "crash_states.h"

struct PackJob {
    std::string dir;                   // the folder of the files
    std::string table = "t";           // as the tool is given it
    std::vector<std::string> indexes;  // likewise
    int32_t arena = 0;                 // the arena's size; 0 for the engine's own
    // The most memory the sort takes from the system (i4sort_memory); 0 keeps it to the arena's
    // plan wherever that plan fits, spilling as laid out there.
    int64_t sort_memory = -1;
    int64_t clock = 1709640000;  // the close's day: 2024-03-05
    // Runs the whole job in a fresh engine, the error screen answered by Enter: the driver's
    // status (0 done, 1 pack or close failed, 255 a file could not be opened). With record, the
    // recording double keeps the job's changes of files there, and with syncs the number of
    // syncs it made.
    int run(std::vector<os::IoEvent>* record = nullptr, int* syncs = nullptr) const;
};

// The files of a folder (tables, indexes, journals), by absolute path.
FileImages folder_files(const std::string& dir);
// Makes the folder hold exactly the files of images that lie in it.
void put_files(const std::string& dir, const FileImages& images);
// Whether the images hold a pack journal.
bool holds_journal(const FileImages& images);

// The files that a stopped job left (left) against the job's two ends: with no journal they
// are the files as before the job (nothing began, or the pack was refused) or as after it (it
// ended); with a journal, the next job ends with status 0 and leaves exactly the files after,
// without the journal. "" when so, else what went wrong. The folder holds left, or the next
// job's files, afterwards.
std::string check_stopped_job(const PackJob& job, const FileImages& before, const FileImages& after,
                              const FileImages& left);
// Compares two sets of files: "" when equal, else the first difference.
std::string compare_files(const FileImages& expected, const FileImages& got);

// Runs a test's set-up with its temporary folder in the memory file system where there is one:
// for tests that run many jobs, each of which syncs its files.
void in_memory_folder(const std::function<void()>& set_up);
