#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <glib.h>
#include <webkit2/webkit2.h>

#include "platform/known_folders/known_folders.h"
#include "trellis/core/backend.h"
#include "trellis/gtk/handles.h"

namespace trellis::gtk {

// The real backend: GTK 3 windows with WebKitGTK views, one web context shared by all of them,
// the local origin served from the asset source, and ayatana tray icons. Plain gtk_init and a
// GLib main loop: nothing makes a second process defer to the first.
class GtkBackend final : public Backend {
public:
    GtkBackend() = default;
    ~GtkBackend() override;

    std::expected<void, std::string> init(BackendHost host) override;
    void run() override;
    void quit() override;
    void post(std::move_only_function<void()> fn) override;
    TimerId add_timer(std::chrono::milliseconds delay, std::move_only_function<void()> fn) override;
    void cancel_timer(TimerId id) override;
    std::expected<std::unique_ptr<BackendWindow>, std::string> create_window(WindowOptions options,
                                                                             WindowEvents events) override;
    std::expected<std::unique_ptr<BackendTray>, std::string> create_tray(TrayOptions options) override;
    RoamingFolderQuery roaming_folder() const override { return &known_folders::roaming_app_data; }

    // The shared web context, for what only a test may change on it (its TLS exceptions).
    WebKitWebContext* web_context() const { return context_.get(); }

private:
    struct Timer;
    // Shared with queued work, which stays in GLib's main context after quit() or the backend.
    struct LoopState {
        bool ended = false;
    };
    static gboolean fire_timer(gpointer timer);

    BackendHost host_;
    gobject_ptr<WebKitWebContext> context_;
    GMainLoop* loop_ = nullptr;
    std::shared_ptr<LoopState> state_ = std::make_shared<LoopState>();
    std::map<TimerId, guint> timers_;
    TimerId next_timer_ = 0;
    int next_tray_ = 0;
};

}  // namespace trellis::gtk
