#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>

#include "trellis/core/context.h"
#include "trellis/core/result_channel.h"

namespace trellis {

class Window;
class Plugin;

namespace detail {
struct Shared;
class AppCore;
// The application's core when called on its UI thread while it exists; else null.
AppCore* ui_core_of(const AppHandle& app);

// A loop-driven wait on a result channel: polled on the UI thread when the channel has news,
// and once more at the deadline.
class Wait {
public:
    virtual ~Wait() = default;
    // True when the wait has ended (its callback ran). At the deadline, expired is true.
    virtual bool poll(bool expired) = 0;
    // Asks for poll() whenever the channel may have changed, from any thread.
    virtual void watch(std::function<void()> wake) = 0;
};
}  // namespace detail

// The application as any thread may hold it. Copies are cheap and all refer to the same
// application; a handle that outlives the application stays safe to use (its operations then
// fail or do nothing).
class AppHandle {
public:
    AppHandle() = default;

    // Runs fn on the UI thread, after what was posted before. False when the application's
    // loop has ended (or never existed), and fn is dropped.
    bool post(std::move_only_function<void()> fn) const;

    // Whether the caller runs on the application's UI thread.
    bool on_ui_thread() const;

    // Ends the event loop with code, after the exit clean-up. When the loop can't be reached any
    // more, ends the process at once with code.
    void exit(int code) const;

    // Runs the exit clean-up and starts the program afresh; never returns.
    [[noreturn]] void restart() const;

    // The exit clean-up (windows and tray icons closed): inline on the UI thread; from another
    // thread it is posted and waited for, for a bounded time.
    void cleanup_before_exit() const;

    // The per-application configuration directory: the user's roaming application-data folder
    // joined with the application identifier. Not created.
    std::expected<std::filesystem::path, std::string> config_dir() const;

    const FrameworkConfig& config() const;
    const PackageIdentity& package_info() const;
    const std::optional<Icon>& default_window_icon() const;

    // Managed state, stored once per type: false (value dropped) when T is already managed.
    template <class T>
    bool manage(T value) const {
        return manage_erased(typeid(T), std::make_shared<T>(std::move(value)));
    }
    template <class T>
    std::shared_ptr<T> state() const {
        return std::static_pointer_cast<T>(state_erased(typeid(T)));
    }

    std::optional<Window> get_window(std::string_view label) const;

    // Registers a plug-in under its name: it is initialised with its settings from the
    // configuration, and its commands ("plugin:<name>|...") reach it once admitted.
    std::expected<void, std::string> register_plugin(std::shared_ptr<Plugin> plugin) const;
    std::shared_ptr<Plugin> plugin(std::string_view name) const;

    // Waits for the first value of receiver, the channel's closing, or timeout, while the loop
    // goes on; then calls done on the UI thread with the value, RecvError::closed or
    // RecvError::timeout. A value already queued is taken before the deadline is looked at; when
    // the outcome is known at once, done runs before wait_for returns.
    template <class T>
    void wait_for(Receiver<T> receiver, std::chrono::milliseconds timeout,
                  std::type_identity_t<std::move_only_function<void(std::expected<T, RecvError>)>> done) const;

    explicit operator bool() const { return static_cast<bool>(shared_); }

private:
    friend class App;
    friend struct detail::Shared;
    friend detail::AppCore* detail::ui_core_of(const AppHandle& app);
    explicit AppHandle(std::shared_ptr<detail::Shared> shared) : shared_(std::move(shared)) {}

    bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<void> state_erased(std::type_index type) const;
    void start_wait(std::unique_ptr<detail::Wait> wait, std::chrono::milliseconds timeout) const;

    std::shared_ptr<detail::Shared> shared_;
};

namespace detail {

template <class T>
class ChannelWait final : public Wait {
public:
    ChannelWait(Receiver<T> receiver, std::move_only_function<void(std::expected<T, RecvError>)> done)
        : receiver_(std::move(receiver)), done_(std::move(done)) {}

    bool poll(bool expired) override {
        auto r = receiver_.try_receive();
        if (!r && r.error() == RecvError::empty) {
            if (!expired) return false;
            r = std::unexpected(RecvError::timeout);
        }
        { Receiver<T> released = std::move(receiver_); }  // later sends now fail, as they should
        auto done = std::move(done_);
        done(std::move(r));
        return true;
    }
    void watch(std::function<void()> wake) override { receiver_.on_activity(std::move(wake)); }

private:
    Receiver<T> receiver_;
    std::move_only_function<void(std::expected<T, RecvError>)> done_;
};

}  // namespace detail

template <class T>
void AppHandle::wait_for(Receiver<T> receiver, std::chrono::milliseconds timeout,
                         std::type_identity_t<std::move_only_function<void(std::expected<T, RecvError>)>> done) const {
    start_wait(std::make_unique<detail::ChannelWait<T>>(std::move(receiver), std::move(done)), timeout);
}

}  // namespace trellis
