// System calls failed from outside a process by strace, as a failing disk fails them: a
// program's calls as a trace lists them, and runs of it with one of those calls failed.
#pragma once

#include <string>
#include <vector>

#include "run_process.h"

// Why strace cannot fail calls here (not installed, or not allowed to trace); empty when it can.
std::string strace_unusable(const std::string& cwd);

// Runs program with args in cwd under strace, its calls written to trace_file.
ProcessResult run_traced(const std::string& trace_file, const std::string& program,
                         const std::vector<std::string>& args, const std::string& cwd);

// The system calls of a trace by name, in order.
std::vector<std::string> strace_calls(const std::string& trace_file);

// The position in strace_calls of the first call whose line holds text (a file's name as
// the program gives it, in quotes); the calls' count when none does.
size_t strace_first_call_naming(const std::string& trace_file, const std::string& text);

// Runs program with the nth call (from 1) of that name failed with EIO.
ProcessResult run_failing(const std::string& call, int nth, const std::string& program,
                          const std::vector<std::string>& args, const std::string& cwd);
