/*
 * Implements the handle's operations over the shared record, from any thread. Each operation that
 * needs the core first asks ui_core(), which yields it only on the UI thread while the application
 * exists. Otherwise it posts a closure that asks ui_core() again once it runs in the loop, or
 * falls back when no loop can be reached. Posting holds Shared::mutex so the core pointer cannot
 * be cleared mid-call. State and plug-ins have their own mutexes and need no core at all.
 */
#include "trellis/core/app_handle.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <unistd.h>

#include "trellis/base/fatal.h"
#include "trellis/core/app_core.h"
#include "trellis/core/plugin.h"
#include "trellis/core/window.h"

namespace trellis {

namespace {

// How long a worker thread waits for the UI loop to run the exit clean-up.
constexpr auto cleanup_bound = std::chrono::seconds(5);

// Accessors hand these out by reference when the handle is empty, so they can return references
// without a shared record.
const FrameworkConfig empty_config{};
const PackageIdentity empty_package{};
const std::optional<Icon> no_icon{};

}  // namespace

detail::AppCore* detail::ui_core_of(const AppHandle& app) { return app.shared_ ? app.shared_->ui_core() : nullptr; }

bool AppHandle::post(std::move_only_function<void()> fn) const {
    if (!shared_) return false;
    // The core pointer is cleared under this mutex, so holding it keeps the core in place through
    // post_locked, which expects the lock held.
    std::lock_guard lock(shared_->mutex);
    if (!shared_->core) return false;
    return shared_->core->post_locked(std::move(fn));
}

bool AppHandle::on_ui_thread() const {
    return shared_ && std::this_thread::get_id() == shared_->ui_thread.load();
}

void AppHandle::exit(int code) const {
    if (auto* core = shared_ ? shared_->ui_core() : nullptr) {
        core->request_exit(code);
        return;
    }
    // The closure re-checks ui_core because the application may be gone by the time the loop runs
    // it.
    if (post([shared = shared_, code] {
            if (auto* core = shared->ui_core()) core->request_exit(code);
        }))
        return;
    // Posting failed, so the loop is ending or gone. A core that is already exiting keeps the code
    // it chose; otherwise nothing else will end the process, so it ends here after flushing stdio.
    if (shared_) {
        std::lock_guard lock(shared_->mutex);
        // Already ending: the exit code is chosen.
        if (shared_->core && shared_->core->exiting()) return;
    }
    std::fflush(nullptr);
    std::exit(code);
}

void AppHandle::cleanup_before_exit() const {
    if (auto* core = shared_ ? shared_->ui_core() : nullptr) {
        core->cleanup();
        return;
    }
    // The promise is shared with the closure, so set_value still has a live target if this wait
    // gives up after cleanup_bound. set_value runs even when the core has gone, so the waiter is
    // released either way.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    if (!post([shared = shared_, done] {
            if (auto* core = shared->ui_core()) core->cleanup();
            done->set_value();
        }))
        return;
    finished.wait_for(cleanup_bound);
}

void AppHandle::restart() const {
    cleanup_before_exit();
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<char*> argv;
    // Arguments are NUL-terminated. For example, "app\0-v\0" (7 bytes) gives pointers at 0 and 4;
    // after "-v", find returns 6, at becomes 7 and the loop stops.
    for (std::size_t at = 0; at < cmdline.size(); at = cmdline.find('\0', at) + 1) argv.push_back(&cmdline[at]);
    argv.push_back(nullptr);
    std::fflush(nullptr);
    ::execv("/proc/self/exe", argv.data());
    // execv returns only on failure, and _Exit then ends the process without running exit
    // handlers.
    std::fprintf(stderr, "trellis: restart failed\n");
    std::fflush(stderr);
    std::_Exit(fatal_exit_code);
}

std::expected<std::filesystem::path, std::string> AppHandle::config_dir() const {
    if (!shared_ || !shared_->roaming_folder) return std::unexpected(std::string("no application"));
    auto base = shared_->roaming_folder();
    if (!base) return std::unexpected(base.error());
    return *base / config().identifier;
}

const FrameworkConfig& AppHandle::config() const { return shared_ ? shared_->config : empty_config; }
const PackageIdentity& AppHandle::package_info() const { return shared_ ? shared_->package : empty_package; }
const std::optional<Icon>& AppHandle::default_window_icon() const {
    return shared_ ? shared_->default_window_icon : no_icon;
}

bool AppHandle::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
    if (!shared_) return false;
    std::lock_guard lock(shared_->state_mutex);
    // emplace keeps the first value stored for a type, so a second manage of that type returns
    // false and its value is dropped.
    return shared_->states.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppHandle::state_erased(std::type_index type) const {
    if (!shared_) return nullptr;
    std::lock_guard lock(shared_->state_mutex);
    auto it = shared_->states.find(type);
    return it == shared_->states.end() ? nullptr : it->second;
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
    // Windows live in the core on the UI thread, so other threads get nothing here.
    auto* core = shared_ ? shared_->ui_core() : nullptr;
    if (!core) return std::nullopt;
    return core->get_window(label);
}

std::expected<void, std::string> AppHandle::register_plugin(std::shared_ptr<Plugin> plugin) const {
    if (!shared_) return std::unexpected(std::string("the application is gone"));
    if (!plugin) return std::unexpected(std::string("no plug-in given"));
    std::string name(plugin->name());
    {
        std::lock_guard lock(shared_->plugin_mutex);
        if (shared_->plugins.contains(name)) return std::unexpected("plug-in " + name + " is already registered");
    }
    // A static null value gives plug-ins without settings a reference that stays valid.
    static const nlohmann::json none;
    auto it = config().plugins.find(name);
    // initialize runs without plugin_mutex, so it may use this handle. The lock is taken again for
    // the insertion, and emplace settles a second registration of the same name.
    if (auto r = plugin->initialize(*this, it == config().plugins.end() ? none : it->second); !r)
        return std::unexpected(r.error());
    std::lock_guard lock(shared_->plugin_mutex);
    if (!shared_->plugins.emplace(name, std::move(plugin)).second)
        return std::unexpected("plug-in " + name + " is already registered");
    return {};
}

std::shared_ptr<Plugin> AppHandle::plugin(std::string_view name) const {
    if (!shared_) return nullptr;
    std::lock_guard lock(shared_->plugin_mutex);
    auto it = shared_->plugins.find(name);
    return it == shared_->plugins.end() ? nullptr : it->second;
}

void AppHandle::start_wait(std::unique_ptr<detail::Wait> wait, std::chrono::milliseconds timeout) const {
    if (auto* core = shared_ ? shared_->ui_core() : nullptr) {
        core->start_wait(std::move(wait), timeout);
        return;
    }
    // With no shared record, or on the UI thread after the core has gone, there is no loop. One
    // poll with expired true hands done a queued value, closed, or timeout.
    if (!shared_ || (on_ui_thread() && !shared_->core)) {
        wait->poll(true);  // no loop to wait in: what is there now, else the deadline
        return;
    }
    // If the post fails, or the core is gone when the closure runs, the wait is destroyed without
    // done being called.
    post([shared = shared_, wait = std::move(wait), timeout]() mutable {
        if (auto* core = shared->ui_core()) core->start_wait(std::move(wait), timeout);
    });
}

}  // namespace trellis
