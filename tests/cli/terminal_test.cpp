// The tool on a real terminal (a pseudo-terminal): the error screen is drawn there, the tool
// waits for a key from the controlling terminal in raw mode and goes on after one, and the
// terminal's settings are the same afterwards, also when a signal ends or stops the tool while
// it waits.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine_test.h"
#include "run_process.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(10);  // far beyond what any step takes

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// dbcrunch with its standard input and output on a pseudo-terminal that is its controlling
// terminal (or standard input on a pipe that holds some bytes), and standard error there too
// or on a pipe.
class TerminalTest : public EngineTest {
  protected:
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {master_, slave_, err_pipe_, in_pipe_})
            if (fd >= 0) ::close(fd);
        EngineTest::TearDown();
    }

    void start(const std::vector<std::string>& args, bool error_on_pipe,
               const std::string& input = "") {
        ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(::tcgetattr(slave_, &before_), 0);
        int pipe_fds[2] = {-1, -1};
        if (error_on_pipe) {
            ASSERT_EQ(::pipe(pipe_fds), 0);
        }
        int input_fds[2] = {-1, -1};
        if (!input.empty()) {
            ASSERT_EQ(::pipe(input_fds), 0);
            ASSERT_EQ(::write(input_fds[1], input.data(), input.size()), ssize_t(input.size()));
            ::close(input_fds[1]);
            input_fds[1] = -1;
        }
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ::setsid();
            ::ioctl(slave_, TIOCSCTTY, 0);
            ::dup2(input_fds[0] >= 0 ? input_fds[0] : slave_, 0);
            ::dup2(slave_, 1);
            ::dup2(error_on_pipe ? pipe_fds[1] : slave_, 2);
            for (int fd : {master_, slave_, pipe_fds[0], pipe_fds[1], input_fds[0]})
                if (fd > 2) ::close(fd);
            if (::chdir(dir_.c_str()) != 0) ::_exit(127);
            std::vector<char*> argv = {const_cast<char*>(DBCRUNCH_EXE)};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(DBCRUNCH_EXE, argv.data());
            ::_exit(127);
        }
        if (error_on_pipe) {
            ::close(pipe_fds[1]);
            err_pipe_ = pipe_fds[0];
        }
        in_pipe_ = input_fds[0];  // kept: what the tool left of its input can be read back
    }

    // What is left unread of the input given to start.
    std::string input_left() {
        std::string left;
        char buf[256];
        ::fcntl(in_pipe_, F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = ::read(in_pipe_, buf, sizeof buf)) > 0;)
            left.append(buf, size_t(n));
        return left;
    }

    // Collects what the terminal shows until it holds the text; false when it never does.
    // Reads until the text is shown at or after the offset; a quiet moment is no end, since a
    // loaded machine may keep the tool from writing for a while.
    bool shown_until(const std::string& text, size_t from = 0) {
        auto deadline = Clock::now() + kPatience;
        while (shown_.find(text, from) == std::string::npos) {
            if (Clock::now() > deadline) return false;
            read_some(100);
        }
        return true;
    }

    // Reads what the terminal has within the milliseconds; false when nothing came.
    bool read_some(int milliseconds) {
        pollfd p = {master_, POLLIN, 0};
        if (::poll(&p, 1, milliseconds) <= 0) return false;
        char buf[4096];
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return false;
        shown_.append(buf, size_t(n));
        return true;
    }

    // Waits for the tool to end (collecting what it still shows); its wait status, or -1.
    int ended() {
        auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                while (read_some(50)) {
                }
                return status;
            }
            read_some(20);
        }
        return -1;
    }

    bool still_waiting() {
        int status = 0;
        return ::waitpid(pid_, &status, WNOHANG) == 0;
    }

    termios now() const {
        termios t = {};
        ::tcgetattr(slave_, &t);
        return t;
    }

    int master_ = -1, slave_ = -1, err_pipe_ = -1, in_pipe_ = -1;
    pid_t pid_ = -1;
    termios before_ = {};
    std::string shown_;  // everything the terminal received
};

TEST_F(TerminalTest, ScreenIsDrawnTheKeyAwaitedAndTheTerminalRestored) {
    start({"missing", "x"}, false);
    ASSERT_TRUE(shown_until("Press a key ...")) << shown_;
    for (const char* text :
         {"Error Number:    120", "Opening File", "MISSING.DBF", "No such file or directory"})
        EXPECT_NE(shown_.find(text), std::string::npos) << text;
    // Waiting in raw mode: no echo, no line editing, and no end without a key.
    termios waiting = now();
    EXPECT_EQ(waiting.c_lflag & (ICANON | ECHO | ISIG), 0u);
    read_some(200);
    ASSERT_TRUE(still_waiting());

    ASSERT_EQ(::write(master_, "q", 1), 1);
    int status = ended();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_NE(shown_.find(" DATABASE NOT FOUND"), std::string::npos) << shown_;
    EXPECT_EQ(shown_.find("q"), std::string::npos);  // the key was not echoed
    EXPECT_TRUE(same_settings(now(), before_));
}

TEST_F(TerminalTest, TheKeyComesFromTheTerminalNeverFromStandardInput) {
    // Standard input is a script's list of tables: the screen on the terminal waits for the
    // person there, and the list is left whole for whoever reads it next.
    start({"missing", "x"}, false, "ann\nbob\n");
    ASSERT_TRUE(shown_until("Press a key ...")) << shown_;
    read_some(200);
    ASSERT_TRUE(still_waiting());
    EXPECT_EQ(now().c_lflag & (ICANON | ECHO | ISIG), 0u);
    ASSERT_EQ(::write(master_, "q", 1), 1);
    int status = ended();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_NE(shown_.find(" DATABASE NOT FOUND"), std::string::npos) << shown_;
    EXPECT_TRUE(same_settings(now(), before_));
    EXPECT_EQ(input_left(), "ann\nbob\n");
}

// Keys as a terminal sends them: Ctrl-C is a key there, not a signal, and a cursor key's whole
// escape sequence is one key, so nothing of it is left for the shell to read afterwards.
TEST_F(TerminalTest, EachKeyIsReadWholeAndNothingIsLeftOver) {
    for (const std::string& key :
         {std::string("\x03"), std::string("\x1b[A"), std::string("\x1bOP")}) {
        SCOPED_TRACE(testing::PrintToString(key));
        start({"missing", "x"}, false);
        ASSERT_TRUE(shown_until("Press a key ...")) << shown_;
        ASSERT_EQ(::write(master_, key.data(), key.size()), ssize_t(key.size()));
        int status = ended();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 255);
        EXPECT_TRUE(same_settings(now(), before_));
        // What the terminal still holds for its next reader, read without waiting for a line.
        termios peek = before_;
        peek.c_lflag &= ~static_cast<tcflag_t>(ICANON);
        peek.c_cc[VMIN] = 0;
        peek.c_cc[VTIME] = 0;
        ::tcsetattr(slave_, TCSANOW, &peek);
        char buf[16];
        EXPECT_EQ(::read(slave_, buf, sizeof buf), 0);
        ::close(master_);
        ::close(slave_);
        master_ = slave_ = -1;
        shown_.clear();
    }
}

TEST_F(TerminalTest, SignalWhileWaitingRestoresTheTerminalThenEndsAsTheSignalDoes) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        start({"missing", "x"}, false);
        ASSERT_TRUE(shown_until("Press a key ...")) << shown_;
        EXPECT_FALSE(same_settings(now(), before_));  // raw while it waits
        size_t drawn = shown_.size();
        ASSERT_EQ(::kill(pid_, sig), 0);
        int status = ended();
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_TRUE(same_settings(now(), before_));
        // The cursor went below the screen and the colours were reset, so the error's text
        // stays readable in the terminal's history.
        EXPECT_NE(shown_.find("\x1b[0m", drawn), std::string::npos);
        EXPECT_EQ(shown_.find("DATABASE NOT FOUND"), std::string::npos);
        ::close(master_);
        ::close(slave_);
        master_ = slave_ = -1;
        shown_.clear();
    }
}

// A stop sent from outside while the key is awaited, as a shell's job control sends it: the
// tool runs as a job of a small shell (a process group of its own in the terminal's session,
// in the foreground), so that the stop stops it. The terminal gets its settings back before
// the tool stops and is raw again when it goes on; only the prompt's row is written again.
TEST_F(TerminalTest, StopWhileWaitingGivesTheTerminalBackAndContinueTakesItAgain) {
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(::tcgetattr(slave_, &before_), 0);
    int events[2];
    ASSERT_EQ(::pipe(events), 0);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
        // The shell: the session's leader, which tells the test what becomes of its job.
        ::setsid();
        ::ioctl(slave_, TIOCSCTTY, 0);
        ::signal(SIGTTOU, SIG_IGN);
        pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);
            ::signal(SIGTTOU, SIG_DFL);
            for (int fd : {0, 1, 2})
                ::dup2(slave_, fd);
            for (int fd : {master_, slave_, events[0], events[1]})
                ::close(fd);
            if (::chdir(dir_.c_str()) != 0) ::_exit(127);
            char* argv[] = {const_cast<char*>(DBCRUNCH_EXE), const_cast<char*>("missing"),
                            const_cast<char*>("x"), nullptr};
            ::execv(DBCRUNCH_EXE, argv);
            ::_exit(127);
        }
        ::setpgid(job, job);
        ::tcsetpgrp(slave_, job);
        auto tell = [&](const std::string& line) {
            ssize_t ignored = ::write(events[1], line.data(), line.size());
            (void)ignored;
        };
        tell("job " + std::to_string(job) + "\n");
        for (;;) {
            int status = 0;
            if (::waitpid(job, &status, WUNTRACED | WCONTINUED) != job) ::_exit(1);
            if (WIFSTOPPED(status)) tell("stopped\n");
            if (WIFCONTINUED(status)) tell("continued\n");
            if (WIFEXITED(status)) {
                tell("exited " + std::to_string(WEXITSTATUS(status)) + "\n");
                ::_exit(0);
            }
            if (WIFSIGNALED(status)) {
                tell("signalled\n");
                ::_exit(0);
            }
        }
    }
    ::close(events[1]);
    std::string heard;
    // Waits until the shell has told the event, reading the terminal meanwhile.
    auto heard_of = [&](const std::string& event) {
        auto deadline = Clock::now() + kPatience;
        while (heard.find(event) == std::string::npos && Clock::now() < deadline) {
            pollfd p = {events[0], POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                char buf[256];
                ssize_t n = ::read(events[0], buf, sizeof buf);
                if (n <= 0) break;
                heard.append(buf, size_t(n));
            }
            read_some(10);
        }
        return heard.find(event) != std::string::npos;
    };
    ASSERT_TRUE(heard_of("\n"));
    const pid_t job = std::atoi(heard.c_str() + 4);
    ASSERT_GT(job, 0);
    ASSERT_TRUE(shown_until("Press a key ...")) << shown_;
    EXPECT_FALSE(same_settings(now(), before_));

    ASSERT_EQ(::kill(job, SIGTSTP), 0);
    ASSERT_TRUE(heard_of("stopped\n")) << heard;
    EXPECT_TRUE(same_settings(now(), before_));  // the shell and the person get it as it was
    while (read_some(50)) {
    }
    const size_t stopped_at = shown_.size();
    // The cursor went below the screen, and the colours were reset, before the stop.
    EXPECT_NE(shown_.find("\r\x1b[1B\x1b[0m"), std::string::npos) << shown_;

    ASSERT_EQ(::kill(job, SIGCONT), 0);
    ASSERT_TRUE(heard_of("continued\n")) << heard;
    auto deadline = Clock::now() + kPatience;
    while (same_settings(now(), before_) && Clock::now() < deadline)
        read_some(10);
    termios waiting = now();
    EXPECT_EQ(waiting.c_lflag & (ICANON | ECHO | ISIG), 0u);  // raw again
    ASSERT_TRUE(shown_until("Press a key ...", stopped_at)) << shown_;
    // The prompt's row again, and nothing more of the screen.
    const std::string again = shown_.substr(stopped_at);
    EXPECT_NE(again.find("Press a key ..."), std::string::npos) << again;
    EXPECT_EQ(again.find("Error Number"), std::string::npos) << again;

    ASSERT_EQ(::write(master_, "q", 1), 1);
    ASSERT_TRUE(heard_of("exited 255\n")) << heard;
    EXPECT_TRUE(same_settings(now(), before_));
    while (read_some(50)) {
    }
    EXPECT_NE(shown_.find(" DATABASE NOT FOUND", stopped_at), std::string::npos) << shown_;
    ::close(events[0]);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

TEST_F(TerminalTest, NoSilentWaitWhenTheScreenGoesElsewhere) {
    // Standard error on a pipe, standard input a terminal: nobody there sees the question,
    // so the key is Enter at once.
    start({"missing", "x"}, true);
    int status = ended();
    ASSERT_TRUE(WIFEXITED(status)) << "the tool waited for a key nobody was asked for";
    EXPECT_EQ(WEXITSTATUS(status), 255);
    std::string err;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(err_pipe_, buf, sizeof buf)) > 0)
        err.append(buf, size_t(n));
    EXPECT_EQ(err, error_screen(120, "Opening File", {"MISSING.DBF", "No such file or directory"}));
    EXPECT_NE(shown_.find(" DATABASE NOT FOUND"), std::string::npos) << shown_;
    EXPECT_TRUE(same_settings(now(), before_));
}

}  // namespace
