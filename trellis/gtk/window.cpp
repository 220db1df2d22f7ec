#include "trellis/gtk/window.h"

#include <utility>

#include "trellis/gtk/compat.h"
#include "trellis/gtk/guard.h"

namespace trellis::gtk {

Window::Window(std::string label, std::string webview_label, std::function<void(Window&)> on_destroyed)
    : label_(std::move(label)), webview_label_(std::move(webview_label)), on_destroyed_(std::move(on_destroyed)) {}

std::expected<std::unique_ptr<Window>, std::string> Window::create(WebKitWebContext* context, WindowOptions options,
                                                                   Channel::Sink sink,
                                                                   std::function<void(Window&)> on_destroyed) {
    if (!context) return std::unexpected(std::string("no web context"));
    std::string webview_label = options.webview_label.empty() ? options.label : options.webview_label;
    std::unique_ptr<Window> self(new Window(options.label, webview_label, std::move(on_destroyed)));

    // Each window has its own content manager, since initialization scripts are per window.
    self->content_ = adopt(webkit_user_content_manager_new());
    auto channel = Channel::attach(self->content_.get(), options.label, webview_label, std::move(sink));
    if (!channel) return std::unexpected(channel.error());
    self->channel_ = std::move(*channel);
    for (const auto& script : options.page_api_scripts) add_page_script(self->content_.get(), script);
    for (const auto& script : options.init_scripts) add_page_script(self->content_.get(), script);

    self->window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    self->view_ = compat::new_web_view(context, self->content_.get());
    gtk_container_add(GTK_CONTAINER(self->window_), GTK_WIDGET(self->view_));
    gtk_window_set_title(self->window_, options.title.c_str());
    if (options.inner_size) gtk_window_set_default_size(self->window_, options.inner_size->width, options.inner_size->height);
    if (options.maximized) gtk_window_maximize(self->window_);

    g_signal_connect(self->window_, "window-state-event", G_CALLBACK(&Window::on_state), self.get());
    g_signal_connect(self->window_, "destroy", G_CALLBACK(&Window::on_destroy), self.get());
    g_signal_connect(self->view_, "close", G_CALLBACK(&Window::on_view_close), self.get());

    if (!options.url.empty()) webkit_web_view_load_uri(self->view_, options.url.c_str());
    gtk_widget_show_all(GTK_WIDGET(self->window_));
    return self;
}

Window::~Window() {
    if (!window_) return;
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
}

gboolean Window::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<Window*>(self)->state_ = event->new_window_state;
    return FALSE;
}

void Window::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Window*>(data);
    self->window_ = nullptr;
    self->view_ = nullptr;
    // The owner may delete this window from the callback; nothing here touches it afterwards.
    if (auto done = std::move(self->on_destroyed_)) guarded([&] { done(*self); });
}

void Window::on_view_close(WebKitWebView*, gpointer self) {
    static_cast<Window*>(self)->close();
}

void Window::navigate(std::string_view url) {
    if (!view_) return;
    webkit_web_view_load_uri(view_, std::string(url).c_str());
}

void Window::reload() {
    if (view_) webkit_web_view_reload(view_);
}

void Window::evaluate(std::string_view script, std::function<void(EvalResult)> done) {
    if (!view_) {
        if (done) done(std::unexpected(std::string("window closed")));
        return;
    }
    auto* held = done ? new std::function<void(EvalResult)>(std::move(done)) : nullptr;
    webkit_web_view_evaluate_javascript(
        view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(EvalResult)>> callback(static_cast<std::function<void(EvalResult)>*>(data));
            gerror_out error;
            auto value = adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
            if (!callback) return;
            if (!value) {
                guarded([&] { (*callback)(std::unexpected(std::string(error.message()))); });
                return;
            }
            gchar_ptr json(jsc_value_to_json(value.get(), 0));
            std::string text = json ? std::string(json.get()) : std::string("null");
            guarded([&] { (*callback)(std::move(text)); });
        },
        held);
}

void Window::focus() {
    if (window_) gtk_window_present(window_);
}

void Window::minimize() {
    if (window_) gtk_window_iconify(window_);
}

void Window::set_fullscreen(bool on) {
    if (!window_) return;
    if (on) {
        gtk_window_fullscreen(window_);
    } else {
        gtk_window_unfullscreen(window_);
    }
}

void Window::set_title(std::string_view title) {
    if (window_) gtk_window_set_title(window_, std::string(title).c_str());
}

std::string Window::title() const {
    const char* t = window_ ? gtk_window_get_title(window_) : nullptr;
    return t ? t : "";
}

Size Window::inner_size() const {
    Size size;
    if (window_) gtk_window_get_size(window_, &size.width, &size.height);
    return size;
}

std::string Window::address() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri ? uri : "";
}

void Window::close() {
    if (window_) gtk_window_close(window_);
}

}  // namespace trellis::gtk
