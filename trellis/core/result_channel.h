#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace trellis {

// A thread-safe queue from any number of senders (duplicated by copying) to one receiver.
// Sends never block; a send fails once the receiver is gone. The receiver learns that the
// channel is closed when nothing is queued and every sender is gone.

enum class RecvError {
    empty,    // try_receive only: nothing queued yet, senders remain
    closed,   // nothing queued and no sender left
    timeout,  // receive_until only: the deadline passed first
};

namespace detail {

template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
    std::shared_ptr<std::function<void()>> on_activity;

    void notify(std::unique_lock<std::mutex>& lock) {
        auto hook = on_activity;
        lock.unlock();
        changed.notify_all();
        if (hook && *hook) (*hook)();
    }
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_result_channel();

template <class T>
class Sender {
public:
    Sender(const Sender& other) : state_(other.state_) { add(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { drop(); }

    // False when the receiving end is gone (the value is dropped).
    bool send(T value) const {
        std::unique_lock lock(state_->mutex);
        if (!state_->receiver_alive) return false;
        state_->queue.push_back(std::move(value));
        state_->notify(lock);
        return true;
    }

    // False once the receiving end is gone, so that nothing sent can arrive any more.
    bool receiver_alive() const {
        std::lock_guard lock(state_->mutex);
        return state_->receiver_alive;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_result_channel();
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { add(); }

    void add() {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void drop() {
        if (!state_) return;
        std::unique_lock lock(state_->mutex);
        if (--state_->senders == 0) state_->notify(lock);
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        close();
        state_ = std::move(other.state_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // The first queued value; else empty or closed. Never blocks.
    std::expected<T, RecvError> try_receive() {
        std::lock_guard lock(state_->mutex);
        return take();
    }

    // Blocks the calling thread until a value, the closing or the deadline. A queued value is
    // taken even when the deadline has already passed.
    std::expected<T, RecvError> receive_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_until(lock, deadline,
                                   [&] { return !state_->queue.empty() || state_->senders == 0; });
        auto r = take();
        if (!r && r.error() == RecvError::empty) return std::unexpected(RecvError::timeout);
        return r;
    }

    // Called after every send and when the last sender goes, on the thread that did it, without
    // the channel's lock held. Replaces an earlier hook.
    void on_activity(std::function<void()> hook) {
        std::lock_guard lock(state_->mutex);
        state_->on_activity = std::make_shared<std::function<void()>>(std::move(hook));
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_result_channel();
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    std::expected<T, RecvError> take() {
        if (!state_->queue.empty()) {
            T value = std::move(state_->queue.front());
            state_->queue.pop_front();
            return value;
        }
        return std::unexpected(state_->senders == 0 ? RecvError::closed : RecvError::empty);
    }

    void close() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            state_->on_activity.reset();
            dropped.swap(state_->queue);
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_result_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    Sender<T> sender(state);
    return {std::move(sender), Receiver<T>(std::move(state))};
}

}  // namespace trellis
