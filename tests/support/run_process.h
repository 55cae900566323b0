// Runs a program as a separate process, as a user would, and collects what it wrote.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

struct ProcessResult {
    std::string out;  // standard output
    std::string err;  // standard error
    int status = -1;  // exit status, or -1 when it did not exit normally
};

// Runs program with args in folder cwd; standard input comes from the text given
// (an empty text reads as end of input, like /dev/null).
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, const std::string& input = "");

// Runs the dbcrunch tool itself.
ProcessResult run_dbcrunch(const std::vector<std::string>& args, const std::string& cwd,
                           const std::string& input = "");

// While it lives, the tools started take no memory from the system for their sort
// (DBCRUNCH_SORT_MEMORY=0): wherever the arena's plan fits, the sort spills its runs to a spool
// file as laid out there, already for some thousands of records.
struct ArenaSortOnly {
    ArenaSortOnly() { setenv("DBCRUNCH_SORT_MEMORY", "0", 1); }
    ~ArenaSortOnly() { unsetenv("DBCRUNCH_SORT_MEMORY"); }
    ArenaSortOnly(const ArenaSortOnly&) = delete;
    ArenaSortOnly& operator=(const ArenaSortOnly&) = delete;
};

// What standard error shows of one error window when it is not a terminal: the code, its
// message and the detail lines, then the prompt.
std::string error_screen(int code, const std::string& message,
                         const std::vector<std::string>& details);

// Splits a text into lines at line feeds (a last line without a line feed counts too).
std::vector<std::string> split_lines(const std::string& text);
