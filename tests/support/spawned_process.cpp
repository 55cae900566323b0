/*
 * Starts a program in the background with its output going to a temporary file and its error
 * output to a second one or to a pseudo-terminal, and follows it by polling. Each look at the
 * process first empties the terminal into a string, then asks without blocking whether the program
 * has ended, and keeps the status once it has. Waiting, watching for a text and the destructor all
 * go through that look, so the process is reaped in one place.
 */
#include "spawned_process.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "engine_test.h"

namespace {

// mkstemp fills in the X's in place, hence the writable copy of the pattern. It also creates the
// file, which the child relies on: it opens the path without O_CREAT.
std::string temp_file(const char* what) {
    std::string pattern = std::string("/tmp/dbcrunch-") + what + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd >= 0) close(fd);
    return buf.data();
}

std::string file_text(const std::string& path) {
    std::vector<unsigned char> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

SpawnedProcess::SpawnedProcess(const std::string& program, const std::vector<std::string>& args,
                               const std::string& cwd, bool stderr_on_terminal, bool controlling)
    : out_path_(temp_file("out")), err_path_(temp_file("err")) {
    std::string terminal_name;
    if (stderr_on_terminal) {
        terminal_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (terminal_ >= 0 && grantpt(terminal_) == 0 && unlockpt(terminal_) == 0)
            terminal_name = ptsname(terminal_);
        // drain_terminal reads until nothing is left; on a blocking descriptor that last read
        // would wait for the program's next output.
        fcntl(terminal_, F_SETFL, fcntl(terminal_, F_GETFL) | O_NONBLOCK);
    }
    pid_ = fork();
    if (pid_ == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path_.c_str(), O_WRONLY | O_TRUNC);
        const bool own_terminal = controlling && !terminal_name.empty();
        if (own_terminal) setsid();  // the terminal opened next becomes the session's
        int err = terminal_name.empty()
                      ? open(err_path_.c_str(), O_WRONLY | O_TRUNC)
                      : open(terminal_name.c_str(), own_terminal ? O_RDWR : O_RDWR | O_NOCTTY);
        if (own_terminal && err >= 0) ioctl(err, TIOCSCTTY, 0);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Nothing else of the test goes along: an inherited open file would keep its locks.
        close_range(3, ~0U, 0);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
}

SpawnedProcess::~SpawnedProcess() {
    // running() comes first because it reaps a program that has already ended, so SIGKILL goes
    // only to a process not yet reaped. The wait() after it leaves no zombie behind.
    if (pid_ > 0 && running()) {
        kill(pid_, SIGKILL);
        wait();
    }
    if (terminal_ >= 0) close(terminal_);
    unlink(out_path_.c_str());
    unlink(err_path_.c_str());
}

bool SpawnedProcess::running() {
    drain_terminal();
    if (ended_ || pid_ <= 0) return false;
    int status = 0;
    // A process can be reaped only once, so its status is kept here and ended_ stops later calls
    // from asking again.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        status_ = status;
    }
    return !ended_;
}

bool SpawnedProcess::wait_for_output(const std::string& text, int milliseconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < until) {
        if (file_text(out_path_).find(text) != std::string::npos) return true;
        // The program may have written the text after the search above and then ended, so the
        // complete file is searched once more.
        if (!running()) return file_text(out_path_).find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void SpawnedProcess::signal(int number) {
    // After reaping, the system may give the same pid to another process, which must not get the
    // signal.
    if (pid_ > 0 && !ended_) kill(pid_, number);
}

void SpawnedProcess::type(const std::string& bytes) {
    if (terminal_ >= 0 && ::write(terminal_, bytes.data(), bytes.size()) < 0) return;
}

void SpawnedProcess::drain_terminal() {
    if (terminal_ < 0) return;
    char buf[4096];
    for (;;) {
        ssize_t n = read(terminal_, buf, sizeof buf);
        if (n > 0) {
            terminal_output_.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;  // nothing more for now, or the other side is closed
    }
}

ProcessResult SpawnedProcess::wait() {
    while (running()) {
        // The terminal is read while the program runs, so that it never blocks on a full one.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // running() empties the terminal before it asks for the status, so bytes written between those
    // two steps are still waiting here.
    drain_terminal();
    ProcessResult r;
    r.out = file_text(out_path_);
    // With a terminal the error file stays empty, as the child never opened it.
    r.err = terminal_ >= 0 ? terminal_output_ : file_text(err_path_);
    r.status = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    return r;
}

std::unique_ptr<SpawnedProcess> spawn_dbcrunch(const std::vector<std::string>& args,
                                               const std::string& cwd, bool stderr_on_terminal) {
    return std::make_unique<SpawnedProcess>(DBCRUNCH_EXE, args, cwd, stderr_on_terminal);
}
