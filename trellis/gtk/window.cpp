/*
 * Creates and drives one GTK toplevel that holds a WebKitWebView. create checks the icon, builds a
 * per-window content manager with a Channel whose calls reach deliver and then
 * WindowEvents::page_call, adds the init scripts, and then builds, configures and shows the
 * window. on_state caches the GDK window state. on_destroy clears window_ and view_, so every
 * later operation fails through require_open with "window closed". The destructor destroys a
 * window that is still open after disconnecting its handlers, so no closed event is reported.
 */
#include "trellis/gtk/window.h"

#include <cmath>
#include <utility>

#include "trellis/gtk/compat.h"
#include "trellis/base/fatal.h"
#include "trellis/gtk/icon.h"

namespace trellis::gtk {

std::expected<std::unique_ptr<WebWindow>, std::string> WebWindow::create(WebKitWebContext* context,
                                                                         WindowOptions options, WindowEvents events,
                                                                         Guard guard) {
    if (!context) return std::unexpected(std::string("no web context"));
    gobject_ptr<GdkPixbuf> icon;
    if (options.icon) {
        auto pixbuf = icon_pixbuf(*options.icon);
        if (!pixbuf) return std::unexpected(pixbuf.error());
        icon = std::move(*pixbuf);
    }
    // Without a guard of its own, the window runs its callbacks through guarded.
    if (!guard) guard = [](const std::function<void()>& fn) { guarded(fn); };
    std::unique_ptr<WebWindow> self(new WebWindow(std::move(events), std::move(guard)));

    // Each window has its own content manager, since initialization scripts are per window.
    self->content_ = adopt(webkit_user_content_manager_new());
    // The lambda captures a raw pointer to the window. channel_ is a member, so the channel is
    // destroyed together with the window it points at.
    auto channel = Channel::attach(self->content_.get(), options.label, options.label,
                                   [raw = self.get()](IncomingCall call, Reply reply) { raw->deliver(std::move(call), std::move(reply)); });
    if (!channel) return std::unexpected(channel.error());
    self->channel_ = std::move(*channel);
    // The scripts are added to the content manager before the view is created over it.
    for (const auto& script : options.init_scripts) add_page_script(self->content_.get(), script);

    self->window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    self->view_ = compat::new_web_view(context, self->content_.get());
    gtk_container_add(GTK_CONTAINER(self->window_), GTK_WIDGET(self->view_));
    // host_ gets the same guard, which the header says runs the callbacks the window makes itself,
    // such as a print's end.
    self->host_ = std::make_unique<webview2::webkit::WebKitViewHost>(self->view_, self->guard_);
    if (options.title) gtk_window_set_title(self->window_, options.title->c_str());
    if (icon) gtk_window_set_icon(self->window_, icon.get());
    // Logical sizes are rounded to whole pixels; for example, 800.6 becomes 801.
    if (options.inner_size)
        gtk_window_set_default_size(self->window_, int(std::lround(options.inner_size->width)),
                                    int(std::lround(options.inner_size->height)));
    if (options.maximized) gtk_window_maximize(self->window_);

    // Both handlers take self.get() as data, which is how the destructor finds and disconnects
    // them.
    g_signal_connect(self->window_, "window-state-event", G_CALLBACK(&WebWindow::on_state), self.get());
    g_signal_connect(self->window_, "destroy", G_CALLBACK(&WebWindow::on_destroy), self.get());
    // The view's "close" (a page's window.close()) stays unhandled: a page cannot close its window.

    if (!options.url.empty()) webkit_web_view_load_uri(self->view_, options.url.c_str());
    gtk_widget_show_all(GTK_WIDGET(self->window_));
    return self;
}

WebWindow::~WebWindow() {
    if (!window_) return;
    // Disconnecting first means gtk_widget_destroy below does not run on_destroy, so no closed
    // event is reported.
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
}

void WebWindow::deliver(IncomingCall call, Reply reply) {
    if (!events_.page_call) return;  // the reply, dropped, rejects the call
    PageCall page_call{std::move(call.origin), std::move(call.command), InvokeBody(std::move(call.args)),
                       [reply = std::move(reply)](bool ok, Answer value) mutable { reply.send(ok, std::move(value)); }};
    events_.page_call(std::move(page_call));
}

gboolean WebWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    // GDK reports the full new state. is_fullscreen and is_minimized read this cache rather than
    // asking GTK.
    static_cast<WebWindow*>(self)->state_ = event->new_window_state;
    // Returning FALSE lets other handlers see the event as well.
    return FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    // GTK destroys the view along with the window, so both pointers are cleared; require_open and
    // the destructor then leave them alone.
    self->window_ = nullptr;
    self->view_ = nullptr;
    // The owner may delete this window from the callback; nothing here touches it afterwards.
    if (auto closed = std::move(self->events_.closed)) guarded(closed);
}

std::expected<void, std::string> WebWindow::require_open() const {
    if (!window_) return std::unexpected(std::string("window closed"));
    return {};
}

std::expected<void, std::string> WebWindow::navigate(std::string_view url) {
    if (auto open = require_open(); !open) return open;
    webkit_web_view_load_uri(view_, std::string(url).c_str());
    return {};
}

std::expected<void, std::string> WebWindow::eval(std::string_view script) {
    if (auto open = require_open(); !open) return open;
    // Passes no done callback, so the script's value is discarded.
    evaluate(script, {});
    return {};
}

void WebWindow::evaluate(std::string_view script, std::function<void(EvalResult)> done) {
    if (!view_) {
        if (done) done(std::unexpected(std::string("window closed")));
        return;
    }
    using Done = std::function<void(EvalResult)>;
    // done moves to the heap so the async callback can own and free it; with no done, null is
    // passed as the data.
    auto* held = done ? new Done(std::move(done)) : nullptr;
    webkit_web_view_evaluate_javascript(
        view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> callback(static_cast<Done*>(data));
            gerror_out error;
            // The finish call runs even without a callback, so the async result is always
            // collected.
            auto value = adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
            if (!callback) return;
            // The outcome starts as the error and is replaced by JSON when a value came back. If
            // jsc_value_to_json returns null, the outcome is the text "null".
            EvalResult outcome = std::unexpected(std::string(error.message()));
            if (value) {
                gchar_ptr json(jsc_value_to_json(value.get(), 0));
                outcome = json ? std::string(json.get()) : std::string("null");
            }
            guarded([&] { (*callback)(std::move(outcome)); });
        },
        held);
}

std::expected<void, std::string> WebWindow::set_focus() {
    if (auto open = require_open(); !open) return open;
    gtk_window_present(window_);
    return {};
}

std::expected<void, std::string> WebWindow::minimize() {
    if (auto open = require_open(); !open) return open;
    gtk_window_iconify(window_);
    return {};
}

std::expected<bool, std::string> WebWindow::is_fullscreen() {
    if (auto open = require_open(); !open) return std::unexpected(open.error());
    // Reads the cached state, so the answer reflects the last window-state-event rather than a
    // request GTK has not yet applied.
    return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

std::expected<void, std::string> WebWindow::set_fullscreen(bool on) {
    if (auto open = require_open(); !open) return open;
    if (on) {
        gtk_window_fullscreen(window_);
    } else {
        gtk_window_unfullscreen(window_);
    }
    return {};
}

std::expected<bool, std::string> WebWindow::is_maximized() {
    if (auto open = require_open(); !open) return std::unexpected(open.error());
    // Unlike fullscreen and minimized, maximized and focus are asked of GTK directly.
    return gtk_window_is_maximized(window_) != FALSE;
}

std::expected<bool, std::string> WebWindow::is_minimized() {
    if (auto open = require_open(); !open) return std::unexpected(open.error());
    return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

std::expected<bool, std::string> WebWindow::is_focused() {
    if (auto open = require_open(); !open) return std::unexpected(open.error());
    return gtk_window_is_active(window_) != FALSE;
}

std::expected<std::string, std::string> WebWindow::title() {
    if (auto open = require_open(); !open) return std::unexpected(open.error());
    const char* t = gtk_window_get_title(window_);
    // A window with no title reports an empty string.
    return std::string(t ? t : "");
}

std::expected<LogicalSize, std::string> WebWindow::inner_size() {
    if (auto open = require_open(); !open) return std::unexpected(open.error());
    int width = 0;
    int height = 0;
    // gtk_window_get_size gives whole pixels, which are returned as doubles.
    gtk_window_get_size(window_, &width, &height);
    return LogicalSize{double(width), double(height)};
}

std::expected<void, std::string> WebWindow::close() {
    if (auto open = require_open(); !open) return open;
    // Goes through GTK's normal close path; destruction and the closed event then follow through
    // on_destroy.
    gtk_window_close(window_);
    return {};
}

std::expected<NativeWebView, std::string> WebWindow::native_webview() {
    if (auto open = require_open(); !open) return std::unexpected(open.error());
    webview2::WebViewHost& host = *host_;
    // The pointer refers to host_, which lives as long as this WebWindow.
    return NativeWebView{webview2::WebViewHost::interface_name, &host};
}

std::string WebWindow::address() const {
    // Once the window is destroyed view_ is null, and the address is empty.
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri ? uri : "";
}

}  // namespace trellis::gtk
