// The signals that ask a program to stop, held for a stretch of work that must first reach a
// durable point: blocked meanwhile, then asked for, and let through or acted on.
#include <signal.h>

#include <csignal>

#include "engine/file/platform.h"

namespace os {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kStopSignals)
        sigaddset(&set, s);
    return set;
}

// Whether the program ignores the signal: then it stays ignored, held or not.
bool ignored(int signal_number) {
    struct sigaction current {};
    return ::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void hold_stop_signals() {
    const sigset_t set = stop_set();
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

int held_stop_signal() {
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) != 0) return 0;
    for (int s : kStopSignals)
        if (sigismember(&pending, s) == 1 && !ignored(s)) return s;
    return 0;
}

void release_stop_signals() {
    const sigset_t set = stop_set();
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void end_by_signal(int signal_number) {
    std::fflush(nullptr);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    // A pending signal is delivered as it is let through; otherwise it is sent now.
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal_number);
    // A signal that does not end the program by default: the status a shell gives it.
    std::_Exit(128 + signal_number);
}

const char* signal_name(int signal_number) {
    switch (signal_number) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

}  // namespace os
