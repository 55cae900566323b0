// Work beside the caller's: one helper thread that runs the jobs handed to it one after
// another, so that the caller's own work (its reads, writes and syncs) goes on meanwhile.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/file/platform.h"
#include "engine/file/platform_internal.h"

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
    return beside.thread.joinable() || seam::start_helper(beside.thread, helper_loop);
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
