#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "trellis/gtk/channel.h"
#include "trellis/gtk/handles.h"

namespace trellis::gtk {

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct WindowOptions {
    std::string label;
    std::string webview_label;  // the window's label when empty
    std::string url;            // the first address; nothing is loaded when empty
    std::string title;
    bool maximized = false;
    std::optional<Size> inner_size;  // logical pixels
    // Run in the top-level frame at document start: the page API scripts first, then the
    // window's own initialization scripts, each list in its order.
    std::vector<std::string> page_api_scripts;
    std::vector<std::string> init_scripts;
};

// The result of evaluating a script: the value as JSON text ("null" for undefined), or the error.
using EvalResult = std::expected<std::string, std::string>;

// A GtkWindow holding one WebKitWebView, on the shared web context.
class Window {
public:
    static std::expected<std::unique_ptr<Window>, std::string> create(WebKitWebContext* context, WindowOptions options,
                                                                      Channel::Sink sink,
                                                                      std::function<void(Window&)> on_destroyed);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return label_; }
    const std::string& webview_label() const { return webview_label_; }
    bool is_open() const { return window_ != nullptr; }

    void navigate(std::string_view url);
    void reload();
    void evaluate(std::string_view script, std::function<void(EvalResult)> done = {});
    void focus();
    void minimize();
    void set_fullscreen(bool on);
    bool is_fullscreen() const { return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
    bool is_maximized() const { return (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0; }
    bool is_minimized() const { return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; }
    void set_title(std::string_view title);
    std::string title() const;
    Size inner_size() const;
    std::string address() const;  // what the view shows or is loading; never a call's origin
    // Asks the window to close, as its close button does; it is gone once on_destroyed ran.
    void close();

    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }

private:
    Window(std::string label, std::string webview_label, std::function<void(Window&)> on_destroyed);
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_view_close(WebKitWebView*, gpointer self);

    std::string label_;
    std::string webview_label_;
    std::function<void(Window&)> on_destroyed_;
    GtkWindow* window_ = nullptr;    // owned by GTK as a toplevel until destroyed
    WebKitWebView* view_ = nullptr;  // owned by window_
    gobject_ptr<WebKitUserContentManager> content_;
    std::unique_ptr<Channel> channel_;
    GdkWindowState state_ = GdkWindowState(0);
};

}  // namespace trellis::gtk
