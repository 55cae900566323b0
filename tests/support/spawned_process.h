// A program running beside the test, as another user's program would: started in the
// background, watched while it runs, stopped or waited for.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "run_process.h"

class SpawnedProcess {
  public:
    // Starts program with args in folder cwd, standard input from /dev/null. Standard output
    // and standard error are collected; with stderr_on_terminal standard error is a
    // pseudo-terminal, as when a person watches, and with controlling it is the program's
    // controlling terminal too (a session of its own), whose Ctrl-C reaches it as SIGINT.
    SpawnedProcess(const std::string& program, const std::vector<std::string>& args,
                   const std::string& cwd, bool stderr_on_terminal = false,
                   bool controlling = false);
    ~SpawnedProcess();  // a program still running is killed
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();  // false once it has ended
    // Waits until standard output holds text (true) or the program ends or the time is up.
    bool wait_for_output(const std::string& text, int milliseconds);
    void signal(int number);
    // Types bytes on the terminal (with stderr_on_terminal), as a person at its keyboard.
    void type(const std::string& bytes);
    // The signal that ended the program, 0 when it exited (after wait).
    int end_signal() const { return ended_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }
    // Waits for the end: the outputs and the exit status (-1 when a signal ended it).
    ProcessResult wait();

  private:
    void drain_terminal();
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
    std::string out_path_, err_path_;
    int terminal_ = -1;  // the pseudo-terminal's master side
    std::string terminal_output_;
};

// Starts the dbcrunch tool in the background.
std::unique_ptr<SpawnedProcess> spawn_dbcrunch(const std::vector<std::string>& args,
                                               const std::string& cwd,
                                               bool stderr_on_terminal = false);
