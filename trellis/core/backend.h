#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "trellis/core/responder.h"

#include "trellis/core/access.h"
#include "trellis/core/context.h"
#include "trellis/core/invoke.h"
#include "trellis/core/native_webview.h"
#include "trellis/core/window.h"

namespace trellis {

// What a backend (GTK, headless) gives the portable core. The core calls every operation on the
// UI thread, except Backend::post, and never lets an exception into the backend: each callback it
// hands over catches its own.

// Answers a page call: ok with the resolved value, or not ok with the rejection value, which the
// page receives as it is. Called at most once, on the UI thread, possibly long after delivery;
// a reply for a document that has gone away is dropped by the backend.
using PageReply = std::move_only_function<void(bool ok, Answer value)>;

struct PageCall {
    CallOrigin origin;  // built by the backend from what the page can't change
    std::string command;
    InvokeBody body;
    PageReply reply;
};

struct WindowOptions {
    std::string label;
    std::string url;  // absolute: external, or at the local origin (local_origin.h)
    std::optional<std::string> title;
    bool maximized = false;
    std::optional<LogicalSize> inner_size;
    std::optional<Icon> icon;  // the application's default window icon, where it has one
    // Run at document start in the top-level frame only, in this order, before the page's own
    // scripts: the framework's page scripts, then the window's initialization scripts.
    std::vector<std::string> init_scripts;
};

struct WindowEvents {
    // A call from the top-level frame's page API (child frames have no channel).
    std::function<void(PageCall call)> page_call;
    // Once, when the window is gone, whoever closed it. Not called when the core destroys the
    // BackendWindow itself.
    std::function<void()> closed;
};

// A native window with its web view. Only the user or the core closes it: a close request of its
// page (window.close()) is ignored.
class BackendWindow {
public:
    virtual ~BackendWindow() = default;  // destroys the native window

    virtual std::expected<void, std::string> navigate(std::string_view url) = 0;
    virtual std::expected<void, std::string> eval(std::string_view script) = 0;
    virtual std::expected<void, std::string> set_focus() = 0;
    virtual std::expected<void, std::string> minimize() = 0;
    virtual std::expected<bool, std::string> is_fullscreen() = 0;
    virtual std::expected<void, std::string> set_fullscreen(bool on) = 0;
    virtual std::expected<bool, std::string> is_maximized() = 0;
    virtual std::expected<bool, std::string> is_minimized() = 0;
    virtual std::expected<bool, std::string> is_focused() = 0;
    virtual std::expected<std::string, std::string> title() = 0;
    virtual std::expected<LogicalSize, std::string> inner_size() = 0;
    // Asks the window to close; WindowEvents::closed follows once it is gone.
    virtual std::expected<void, std::string> close() = 0;
    // The web view as the platform's web-view interface reaches it.
    virtual std::expected<NativeWebView, std::string> native_webview() = 0;
};

struct TrayMenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
};

struct TrayOptions {
    std::optional<Icon> icon;
    std::vector<TrayMenuItem> menu;
    std::function<void(const std::string& id)> menu_event;  // UI thread
};

// Destroying it removes the icon.
class BackendTray {
public:
    virtual ~BackendTray() = default;
};

// An application's own page, as the asset source serves it.
struct Asset {
    std::string body;
    std::string content_type;
};

// Looks up a local address's path ("/setup.html"); nothing when there is no such page.
using AssetSource = std::function<std::optional<Asset>(std::string_view path)>;

// What the core lends a backend for the application's life.
struct BackendHost {
    AssetSource assets;
    // Runs fn; an exception escaping it ends the application with the fatal exit code. For
    // callbacks into the program that the backend makes itself (a print's completion handler).
    std::function<void(const std::function<void()>& fn)> guard;
};

using TimerId = std::uint64_t;

// The user's roaming application-data folder, or why there is none. Any thread.
using RoamingFolderQuery = std::expected<std::filesystem::path, std::string> (*)();

class Backend {
public:
    virtual ~Backend() = default;

    // Once, while the application is built, on the thread that will run the loop.
    virtual std::expected<void, std::string> init(BackendHost host) = 0;

    // Runs the loop until quit(). Posted work and timers run only inside it.
    virtual void run() = 0;
    // Makes run() return once the current callback has returned; later events are not run.
    virtual void quit() = 0;
    // From any thread: runs fn inside the loop, in posting order.
    virtual void post(std::move_only_function<void()> fn) = 0;
    // Runs fn once, delay after now on the loop's clock.
    virtual TimerId add_timer(std::chrono::milliseconds delay, std::move_only_function<void()> fn) = 0;
    virtual void cancel_timer(TimerId id) = 0;

    virtual std::expected<std::unique_ptr<BackendWindow>, std::string> create_window(WindowOptions options,
                                                                                     WindowEvents events) = 0;
    virtual std::expected<std::unique_ptr<BackendTray>, std::string> create_tray(TrayOptions options) = 0;

    // Where the platform keeps the user's roaming application data; the configuration-directory
    // query joins it with the application identifier.
    virtual RoamingFolderQuery roaming_folder() const = 0;
};

}  // namespace trellis
