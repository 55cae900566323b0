// Calls failed by strace: the traces read back and the runs with one call failed.
#include "strace_faults.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

const char* kStrace = "/usr/bin/strace";

// Whether a trace line is a call's (not a signal's or an exit's).
bool is_call(const std::string& line) {
    return !line.empty() && line[0] != '+' && line[0] != '-' && line.find('(') != std::string::npos;
}

// strace's own arguments ahead of the program's: the leak check of a sanitized build cannot
// run under a tracer (it would end the program with status 1), so it is left out there.
std::vector<std::string> strace_start(std::vector<std::string> options, const std::string& program,
                                      const std::vector<std::string>& args) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.push_back("-E");
    options.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                      (asan != nullptr && *asan != '\0' ? ":" : "") + "detect_leaks=0");
    options.push_back(program);
    options.insert(options.end(), args.begin(), args.end());
    return options;
}

}  // namespace

std::string strace_unusable(const std::string& cwd) {
    if (access(kStrace, X_OK) != 0) return "strace is not installed; .ci/run installs it";
    if (run_process(kStrace, {"-o", "/dev/null", "/bin/true"}, cwd).status != 0)
        return "strace cannot trace here";
    return "";
}

ProcessResult run_traced(const std::string& trace_file, const std::string& program,
                         const std::vector<std::string>& args, const std::string& cwd) {
    return run_process(kStrace, strace_start({"-o", trace_file}, program, args), cwd);
}

std::vector<std::string> strace_calls(const std::string& trace_file) {
    std::vector<std::string> calls;
    std::ifstream in(trace_file);
    for (std::string line; std::getline(in, line);)
        if (is_call(line)) calls.push_back(line.substr(0, line.find('(')));
    return calls;
}

size_t strace_first_call_naming(const std::string& trace_file, const std::string& text) {
    std::ifstream in(trace_file);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) {
        if (!is_call(line)) continue;
        if (line.find(text) != std::string::npos) return n;
        ++n;
    }
    return n;
}

ProcessResult run_failing(const std::string& call, int nth, const std::string& program,
                          const std::vector<std::string>& args, const std::string& cwd) {
    const std::string inject = "inject=" + call + ":error=EIO:when=" + std::to_string(nth);
    return run_process(
        kStrace,
        strace_start({"-o", "/dev/null", "-e", "trace=" + call, "-e", inject}, program, args), cwd);
}
