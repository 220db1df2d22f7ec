#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

#include "trellis/context.h"
#include "trellis/gtk/handles.h"
#include "trellis/gtk/window.h"

namespace trellis::gtk {

// The process-wide part of the backend: GTK, the one web context every window shares, the
// local scheme, the open windows and the exit rule (the loop ends with 0 when the last window
// has closed). Plain gtk_init and a main loop: no single-instance mechanism.
class Engine {
public:
    // assets may be null (no local pages); otherwise it must outlive the engine.
    static std::expected<std::unique_ptr<Engine>, std::string> create(const AssetProvider* assets);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    WebKitWebContext* web_context() const { return context_.get(); }

    std::expected<Window*, std::string> open_window(WindowOptions options, Channel::Sink sink);
    Window* find(std::string_view label) const;
    std::vector<Window*> windows() const;

    // Runs the loop on the calling (UI) thread until exit() or the last window has closed.
    int run();
    // Closes every window and ends run() with code; before run() it makes run() return at once.
    void exit(int code);
    // Runs fn on the UI thread, later, even when called there; callable from any thread.
    static void post(std::function<void()> fn);

private:
    Engine() = default;
    void window_destroyed(Window* window);
    void quit(int code);

    gobject_ptr<WebKitWebContext> context_;
    std::vector<std::unique_ptr<Window>> windows_;
    GMainLoop* loop_ = nullptr;
    bool exit_requested_ = false;
    bool exiting_ = false;
    int exit_code_ = 0;
};

}  // namespace trellis::gtk
