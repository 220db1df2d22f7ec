/*
 * Runs posted work and timers under one mutex, on a simulated clock in now_ that only run and
 * advance move. step takes one ready task under the lock, posted work before any due timer, and
 * runs it unlocked so the task may post, add timers or quit. timer_due_ maps each id to its due
 * time, so cancel_timer finds the entry in the multimap without scanning every timer.
 */
#include "trellis/headless/sim_loop.h"

#include <algorithm>

namespace trellis::headless {

void SimLoop::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }
    wake_.notify_all();
}

std::uint64_t SimLoop::add_timer(std::chrono::milliseconds delay, Task task) {
    std::lock_guard lock(mutex_);
    std::uint64_t id = ++next_timer_;
    // Zero or negative delays are due now; timers due at the same time fire in the order they were
    // added, since the multimap inserts equal keys at the end of their range.
    auto due = now_ + (delay.count() > 0 ? delay : std::chrono::milliseconds(0));
    timers_.emplace(due, Timer{id, std::move(task)});
    timer_due_[id] = due;
    return id;
}

void SimLoop::cancel_timer(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto due = timer_due_.find(id);
    // An unknown or already fired id is ignored, since step erases the id when the timer fires.
    if (due == timer_due_.end()) return;
    auto [first, last] = timers_.equal_range(due->second);
    for (auto it = first; it != last; ++it) {
        if (it->second.id == id) {
            timers_.erase(it);
            break;
        }
    }
    timer_due_.erase(due);
}

bool SimLoop::step() {
    Task task;
    {
        std::lock_guard lock(mutex_);
        if (quit_) return false;
        if (!posted_.empty()) {
            task = std::move(posted_.front());
            posted_.pop_front();
        } else if (!timers_.empty() && timers_.begin()->first <= now_) {
            auto it = timers_.begin();
            task = std::move(it->second.task);
            timer_due_.erase(it->second.id);
            timers_.erase(it);
        } else {
            return false;
        }
    }
    task();
    return true;
}

void SimLoop::run() {
    for (;;) {
        if (step()) continue;
        std::unique_lock lock(mutex_);
        if (quit_) return;
        if (!posted_.empty()) continue;
        if (timers_.empty()) {
            wake_.wait(lock, [&] { return quit_ || !posted_.empty(); });
            continue;
        }
        // Blocked, the clock runs at real speed, so work that other threads post keeps its
        // place before a timer that is not yet due.
        auto due = timers_.begin()->first;
        auto started = Clock::now();
        bool woken = wake_.wait_for(lock, due - now_, [&] { return quit_ || !posted_.empty(); });
        // Worked case: a timer due 500 ms ahead; if work is posted after 120 ms of real time the
        // clock moves by 120 ms, never past the due time; on a timeout it jumps to the due time.
        now_ = woken ? std::min(due, now_ + (Clock::now() - started)) : std::max(now_, due);
    }
}

void SimLoop::quit() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
}

bool SimLoop::quitting() const {
    std::lock_guard lock(mutex_);
    return quit_;
}

void SimLoop::run_until_idle() {
    while (step()) {
    }
}

void SimLoop::advance(std::chrono::milliseconds delay) {
    Clock::time_point target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + delay;
    }
    for (;;) {
        run_until_idle();
        std::lock_guard lock(mutex_);
        // Stops once no timer is due by target; the clock then lands exactly on target, unless
        // quit leaves it where the last timer fired.
        if (quit_ || timers_.empty() || timers_.begin()->first > target) {
            if (!quit_) now_ = std::max(now_, target);
            break;
        }
        // Jumps to the next due time, so the next pass fires that timer and any others due at the
        // same instant.
        now_ = std::max(now_, timers_.begin()->first);
    }
    run_until_idle();
}

SimLoop::Clock::time_point SimLoop::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::size_t SimLoop::pending_timers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

}  // namespace trellis::headless
