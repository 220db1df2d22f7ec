/*
 * Runs spawned tasks on a process-wide pool of detached worker threads, which the first spawn
 * starts. spawn and the workers share one mutex-guarded queue, and a condition variable wakes one
 * worker per pushed task. An exception escaping a task prints a message and ends the process
 * immediately.
 */
#include "trellis/core/runtime.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "trellis/base/fatal.h"

namespace trellis::runtime {

namespace {

// Lives for the whole process: its workers are detached and may still be blocked in a task
// when the process ends.
struct Pool {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Task> tasks;
    std::size_t workers = 0;

    void start() {
        // At least two workers, even when hardware_concurrency reports 0 or 1.
        workers = std::max<std::size_t>(2, std::thread::hardware_concurrency());
        for (std::size_t i = 0; i < workers; ++i) std::thread([this] { work(); }).detach();
    }

    void work() {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(mutex);
                // An idle worker waits here indefinitely; nothing in the pool ever stops it.
                ready.wait(lock, [&] { return !tasks.empty(); });
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            try {
                // The task runs outside the lock, so other workers can take tasks meanwhile.
                task();
            } catch (const std::exception& e) {
                die(e.what());
            } catch (...) {
                die("unknown exception");
            }
        }
    }

    [[noreturn]] static void die(const char* what) {
        std::fprintf(stderr, "trellis: a task of the asynchronous runtime failed: %s\n", what);
        std::fflush(nullptr);
        // _Exit skips destructors and atexit handlers; the flush above is what gets buffered
        // output out first.
        std::_Exit(fatal_exit_code);
    }
};

Pool& pool() {
    // Allocated and never freed, so static destruction at exit never destroys the pool.
    static Pool* p = new Pool;
    return *p;
}

}  // namespace

void spawn(Task task) {
    auto& p = pool();
    {
        std::lock_guard lock(p.mutex);
        // Starting happens under the lock, so two racing first spawns start a single set of
        // workers.
        if (p.workers == 0) p.start();
        p.tasks.push_back(std::move(task));
    }
    p.ready.notify_one();
}

std::size_t worker_count() {
    auto& p = pool();
    std::lock_guard lock(p.mutex);
    return p.workers;
}

}  // namespace trellis::runtime
