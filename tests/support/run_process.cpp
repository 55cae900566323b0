/*
 * Forks and execs a program with its standard streams on pipes, then feeds the input and collects
 * both outputs in one poll loop until both reach their end, and only then reaps the program. The
 * tool's runner is the same call with the built executable's path. The other helpers build the
 * text expected of an error window and cut collected output into lines, so that tests can compare
 * them.
 */
#include "run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, const std::string& input) {
    int in[2], out[2], err[2];
    ProcessResult result;
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The originals go once 0, 1 and 2 are copies of them. A child that kept in[1] would hold
        // its own standard input open and never read its end.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // While the parent held a writing end of out or err, read would never return 0 there and the
    // loop below would not finish.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // The input is fed while the outputs are collected, so that neither side waits for the
    // other; a program that ends without reading all of it closes the pipe (EPIPE, not a
    // signal that would end the test program).
    struct sigaction ignore = {}, saved = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved);
    // poll promises room for some bytes, not for all that are left: a blocking write of a long
    // input could hang while the program waits for its output to be read.
    fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
    size_t written = 0;
    struct pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    if (input.empty()) {
        close(in[1]);
        fds[2].fd = -1;
    }
    // Counts the outputs alone, so input that the program never takes does not keep the loop
    // going.
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[2].fd >= 0 && fds[2].revents != 0) {
            ssize_t n = write(in[1], input.data() + written, input.size() - written);
            if (n > 0) written += size_t(n);
            // Closing after the last byte is what gives the program its end of input.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                close(in[1]);
                fds[2].fd = -1;
            }
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            char buf[4096];
            ssize_t n = read(fds[k].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(fds[k].fd);
                fds[k].fd = -1;
                --open_count;
            } else {
                sinks[k]->append(buf, size_t(n));
            }
        }
    }
    if (fds[2].fd >= 0) close(in[1]);
    sigaction(SIGPIPE, &saved, nullptr);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

ProcessResult run_dbcrunch(const std::vector<std::string>& args, const std::string& cwd,
                           const std::string& input) {
    return run_process(DBCRUNCH_EXE, args, cwd, input);
}

std::string error_screen(int code, const std::string& message,
                         const std::vector<std::string>& details) {
    std::string number = std::to_string(code);
    // Right-aligns the number in seven columns: code 240 gets four blanks ahead of its three
    // digits.
    std::string screen = "\n          Error Number:" + std::string(7 - number.size(), ' ') +
                         number + "\n\n          " + message + "\n";
    for (const std::string& d : details)
        screen += "          " + d + "\n";
    return screen + "\n          Press a key ...\n";
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // "a\n\nb" gives "a", "" and "b"; "a\n" gives only "a", since start has then reached the size.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
