#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/webview2/webkit.h"
#include "trellis/core/backend.h"
#include "trellis/gtk/channel.h"
#include "trellis/gtk/handles.h"

namespace trellis::gtk {

// The result of evaluating a script: the value as JSON text ("null" for undefined), or the error.
using EvalResult = std::expected<std::string, std::string>;

// A GtkWindow holding one WebKitWebView on the shared web context. Its web view carries the
// window's label. Destroying it destroys the native window without reporting it closed.
class WebWindow final : public BackendWindow {
public:
    using Guard = std::function<void(const std::function<void()>&)>;

    // guard runs the callbacks into the program that the window makes itself (a print's end).
    static std::expected<std::unique_ptr<WebWindow>, std::string> create(WebKitWebContext* context,
                                                                         WindowOptions options, WindowEvents events,
                                                                         Guard guard);
    ~WebWindow() override;
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    std::expected<void, std::string> navigate(std::string_view url) override;
    std::expected<void, std::string> eval(std::string_view script) override;
    std::expected<void, std::string> set_focus() override;
    std::expected<void, std::string> minimize() override;
    std::expected<bool, std::string> is_fullscreen() override;
    std::expected<void, std::string> set_fullscreen(bool on) override;
    std::expected<bool, std::string> is_maximized() override;
    std::expected<bool, std::string> is_minimized() override;
    std::expected<bool, std::string> is_focused() override;
    std::expected<std::string, std::string> title() override;
    std::expected<LogicalSize, std::string> inner_size() override;
    // Asks the window to close, as its close button does; WindowEvents::closed follows.
    std::expected<void, std::string> close() override;
    std::expected<NativeWebView, std::string> native_webview() override;

    // Evaluates script in the page's world and hands its value to done.
    void evaluate(std::string_view script, std::function<void(EvalResult)> done);
    // What the view shows or is loading; never a call's origin.
    std::string address() const;
    bool is_open() const { return window_ != nullptr; }
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }

private:
    WebWindow(WindowEvents events, Guard guard) : events_(std::move(events)), guard_(std::move(guard)) {}
    std::expected<void, std::string> require_open() const;
    void deliver(IncomingCall call, Reply reply);
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);

    WindowEvents events_;
    Guard guard_;
    GtkWindow* window_ = nullptr;    // a toplevel: GTK owns it until it is destroyed
    WebKitWebView* view_ = nullptr;  // owned by window_
    std::unique_ptr<webview2::webkit::WebKitViewHost> host_;  // over view_
    gobject_ptr<WebKitUserContentManager> content_;
    std::unique_ptr<Channel> channel_;
    GdkWindowState state_ = GdkWindowState(0);
};

}  // namespace trellis::gtk
