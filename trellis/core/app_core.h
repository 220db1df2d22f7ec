#pragma once

// The core's own state behind App and AppHandle; not part of the public interface.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "trellis/core/context.h"
#include "trellis/core/app.h"
#include "trellis/core/backend.h"
#include "trellis/core/plugin.h"
#include "trellis/core/tray.h"

namespace trellis::detail {

class AppCore;

// What every handle shares, from any thread. It outlives the application when handles do.
struct Shared {
    // Set while the application exists; cleared on the UI thread when it goes.
    std::mutex mutex;
    AppCore* core = nullptr;

    // Fixed once the application is built.
    FrameworkConfig config;
    RoamingFolderQuery roaming_folder = nullptr;  // the backend's, set once when built
    PackageIdentity package;
    std::optional<Icon> default_window_icon;

    std::mutex state_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;

    std::mutex plugin_mutex;
    std::map<std::string, std::shared_ptr<Plugin>, std::less<>> plugins;

    std::atomic<std::thread::id> ui_thread{};

    static AppHandle handle(std::shared_ptr<Shared> shared) { return AppHandle(std::move(shared)); }
    // The core, on the UI thread only; null elsewhere and once the application has gone.
    AppCore* ui_core() {
        return std::this_thread::get_id() == ui_thread.load() ? core : nullptr;
    }
};

struct WindowRecord {
    std::uint64_t id = 0;
    std::unique_ptr<BackendWindow> native;
};

class AppCore {
public:
    AppCore(Context context, std::unique_ptr<Backend> backend, SetupHook setup, InvokeHandler handler);
    ~AppCore();

    std::expected<void, std::string> init();
    void start();
    int run();

    AppHandle handle() { return Shared::handle(shared_); }
    Backend& backend() { return *backend_; }
    const std::shared_ptr<Shared>& shared() const { return shared_; }
    std::optional<int> exit_code() const { return exit_code_; }

    // With shared()->mutex held: queues fn into the loop, guarded. False once the application
    // is ending.
    bool post_locked(std::move_only_function<void()> fn);

    // Runs fn; an exception escaping it ends the application with the fatal exit code.
    void guard(const std::function<void()>& fn);
    void fatal(std::string_view what);
    void request_exit(int code);
    void end_with(int code);
    void cleanup();
    bool exiting() const { return exit_code_.has_value(); }

    // Windows.
    std::expected<Window, std::string> create_window(WindowOptions options);
    BackendWindow* find_window(const std::string& label, std::uint64_t id);
    std::optional<Window> get_window(std::string_view label);

    // Trays.
    std::expected<std::string, std::string> create_tray(TrayOptions options, MenuEventHandler handler);

    // Loop-driven waits.
    void start_wait(std::unique_ptr<Wait> wait, std::chrono::milliseconds timeout);

private:
    void on_page_call(const std::string& label, PageCall call);
    void on_window_closed(const std::string& label, std::uint64_t id);
    void poll_wait(std::uint64_t id, bool expired);
    std::optional<Asset> serve_asset(std::string_view path);
    Responder::Reply ui_reply(PageReply reply);

    std::shared_ptr<Shared> shared_;
    std::unique_ptr<AssetProvider> assets_;
    AccessAuthority authority_;
    std::vector<std::string> page_api_scripts_;
    SetupHook setup_;
    InvokeHandler handler_;
    std::unique_ptr<Backend> backend_;

    std::map<std::string, WindowRecord, std::less<>> windows_;
    std::uint64_t next_window_id_ = 0;
    std::vector<std::unique_ptr<BackendTray>> trays_;
    std::uint64_t next_tray_id_ = 0;

    struct PendingWait {
        std::unique_ptr<Wait> wait;
        TimerId timer = 0;
    };
    std::map<std::uint64_t, PendingWait> waits_;
    std::uint64_t next_wait_id_ = 0;

    bool started_ = false;
    bool fatal_ = false;
    std::optional<int> exit_code_;
    std::vector<std::move_only_function<void()>> early_posts_;  // guarded by shared_->mutex
};

}  // namespace trellis::detail
