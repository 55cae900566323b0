// Work beside the caller's: one helper thread that runs the jobs handed to it one after
// another, so that the caller's own work (its reads, writes and syncs) goes on meanwhile.
#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/file/platform.h"

namespace os {

namespace {

// The helper and its one job, handed over under the lock: job is null while it has none.
struct Beside {
    std::thread thread;
    std::mutex lock;
    std::condition_variable changed;
    void (*job)(void*) = nullptr;
    void* arg = nullptr;
    bool ending = false;
};
Beside beside;

void helper_loop() {
    std::unique_lock<std::mutex> hold(beside.lock);
    for (;;) {
        beside.changed.wait(hold, [] { return beside.job != nullptr || beside.ending; });
        if (beside.job == nullptr) return;
        void (*const job)(void*) = beside.job;
        void* const arg = beside.arg;
        hold.unlock();
        job(arg);
        hold.lock();
        beside.job = nullptr;
        beside.changed.notify_all();
    }
}

// Until the job handed over last has ended, with the lock held.
void await_idle(std::unique_lock<std::mutex>& hold) {
    beside.changed.wait(hold, [] { return beside.job == nullptr; });
}

}  // namespace

bool beside_begin() {
    if (beside.thread.joinable()) return true;
    // The helper starts with every signal blocked, so that each signal still reaches the main
    // thread, which holds the stop signals while it works towards a durable point.
    sigset_t all, was;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &was);
    try {
        beside.thread = std::thread(helper_loop);
    } catch (const std::system_error&) {
        beside.thread = std::thread();
    }
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
    return beside.thread.joinable();
}

void beside_run(void (*job)(void*), void* arg) {
    if (!beside.thread.joinable()) {
        job(arg);
        return;
    }
    std::unique_lock<std::mutex> hold(beside.lock);
    await_idle(hold);
    beside.job = job;
    beside.arg = arg;
    beside.changed.notify_all();
}

void beside_wait() {
    if (!beside.thread.joinable()) return;
    std::unique_lock<std::mutex> hold(beside.lock);
    await_idle(hold);
}

void beside_end() {
    if (!beside.thread.joinable()) return;
    {
        std::unique_lock<std::mutex> hold(beside.lock);
        await_idle(hold);
        beside.ending = true;
        beside.changed.notify_all();
    }
    beside.thread.join();
    beside.ending = false;
}

}  // namespace os
