#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>

namespace trellis::headless {

// The headless event loop: posted work in order, and timers on a clock that moves only while
// run() blocks or when a test moves it (advance), so stepped waits of any length take no time.
class SimLoop {
public:
    using Clock = std::chrono::steady_clock;
    using Task = std::move_only_function<void()>;

    void post(Task task);  // any thread
    std::uint64_t add_timer(std::chrono::milliseconds delay, Task task);
    void cancel_timer(std::uint64_t id);

    // Blocks until quit, like a real loop: while it waits for work from other threads, the clock
    // moves at real speed towards the next timer.
    void run();
    void quit();
    bool quitting() const;

    // Runs what is ready now (posted work, due timers) until nothing is; the clock stays.
    void run_until_idle();
    // Moves the clock by delay, firing the timers due on the way in order, with the work they
    // cause run in between.
    void advance(std::chrono::milliseconds delay);

    Clock::time_point now() const;
    std::size_t pending_timers() const;

private:
    bool step();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> posted_;
    struct Timer {
        std::uint64_t id;
        Task task;
    };
    std::multimap<Clock::time_point, Timer> timers_;
    std::unordered_map<std::uint64_t, Clock::time_point> timer_due_;
    std::uint64_t next_timer_ = 0;
    Clock::time_point now_{};
    bool quit_ = false;
};

}  // namespace trellis::headless
