/*
 * Implements Window operations and the window builder on top of the application core. Each Window
 * method goes through on_native, which finds the backend window by label and id on the UI thread
 * and makes one call on it. When the core or the window is missing, on_native returns an error
 * text instead. WindowBuilder collects options, resolves the address through WindowUrl::href, adds
 * the app's default window icon, and hands everything to the core, which creates the window.
 */
#include "trellis/core/window.h"

#include "trellis/core/app_core.h"
#include "trellis/core/local_origin.h"

namespace trellis {

std::string WindowUrl::href() const {
    if (const auto* path = std::get_if<std::string>(&target_)) return local_url(*path);
    return std::get<Url>(target_).href();
}

namespace {

template <class T>
using Result = std::expected<T, std::string>;

// Runs op on the window's backend object: on the UI thread, while the window is open.
template <class Op>
auto on_native(const AppHandle& app, const std::string& label, std::uint64_t id, Op op) -> decltype(op(
    std::declval<BackendWindow&>())) {
    // With no core, an empty handle or a call from another thread gets the UI-thread message; a
    // valid handle on the UI thread gets the closed message.
    auto* core = detail::ui_core_of(app);
    if (!core) {
        if (!app || !app.on_ui_thread()) return std::unexpected(std::string("window operations run on the UI thread only"));
        return std::unexpected("window " + label + " is closed");
    }
    // Looked up by label and id together; when nothing matches, the window counts as closed.
    auto* native = core->find_window(label, id);
    if (!native) return std::unexpected("window " + label + " is closed");
    // The function returns op's own result type, so each backend call must return a std::expected
    // with a string error for the error returns above to convert.
    return op(*native);
}

}  // namespace

std::expected<void, std::string> Window::navigate(const Url& url) const {
    // The Url is turned into its text form before it reaches the backend.
    return on_native(app_, label_, id_, [&](BackendWindow& w) { return w.navigate(url.href()); });
}
std::expected<void, std::string> Window::eval(std::string_view script) const {
    return on_native(app_, label_, id_, [&](BackendWindow& w) { return w.eval(script); });
}
std::expected<void, std::string> Window::set_focus() const {
    return on_native(app_, label_, id_, [](BackendWindow& w) { return w.set_focus(); });
}
std::expected<void, std::string> Window::minimize() const {
    return on_native(app_, label_, id_, [](BackendWindow& w) { return w.minimize(); });
}
std::expected<bool, std::string> Window::is_fullscreen() const {
    return on_native(app_, label_, id_, [](BackendWindow& w) { return w.is_fullscreen(); });
}
std::expected<void, std::string> Window::set_fullscreen(bool on) const {
    return on_native(app_, label_, id_, [&](BackendWindow& w) { return w.set_fullscreen(on); });
}
std::expected<bool, std::string> Window::is_maximized() const {
    return on_native(app_, label_, id_, [](BackendWindow& w) { return w.is_maximized(); });
}
std::expected<bool, std::string> Window::is_minimized() const {
    return on_native(app_, label_, id_, [](BackendWindow& w) { return w.is_minimized(); });
}
std::expected<bool, std::string> Window::is_focused() const {
    return on_native(app_, label_, id_, [](BackendWindow& w) { return w.is_focused(); });
}
std::expected<std::string, std::string> Window::title() const {
    return on_native(app_, label_, id_, [](BackendWindow& w) { return w.title(); });
}
std::expected<LogicalSize, std::string> Window::inner_size() const {
    return on_native(app_, label_, id_, [](BackendWindow& w) { return w.inner_size(); });
}
std::expected<void, std::string> Window::close() const {
    return on_native(app_, label_, id_, [](BackendWindow& w) { return w.close(); });
}
std::expected<NativeWebView, std::string> Window::native_webview() const {
    return on_native(app_, label_, id_, [](BackendWindow& w) { return w.native_webview(); });
}

WindowBuilder::WindowBuilder(AppHandle app, std::string label, WindowUrl url)
    : app_(std::move(app)), label_(std::move(label)), url_(std::move(url)) {}

WindowBuilder& WindowBuilder::title(std::string title) {
    title_ = std::move(title);
    return *this;
}
WindowBuilder& WindowBuilder::maximized(bool on) {
    maximized_ = on;
    return *this;
}
// Only stored here; the size is applied when build runs.
WindowBuilder& WindowBuilder::inner_size(double width, double height) {
    inner_size_ = LogicalSize{width, height};
    return *this;
}
// Each call adds one script, and the scripts are kept in call order.
WindowBuilder& WindowBuilder::initialization_script(std::string script) {
    scripts_.push_back(std::move(script));
    return *this;
}

std::expected<Window, std::string> WindowBuilder::build() {
    auto* core = detail::ui_core_of(app_);
    // Checked first, so nothing is resolved or copied when build is called off the UI thread or
    // with no running application.
    if (!core) return std::unexpected(std::string("windows are built on the UI thread of a running application"));
    WindowOptions options;
    options.label = label_;
    // The address is resolved at build time, so a bare path becomes a local address here.
    options.url = url_.href();
    options.title = title_;
    options.maximized = maximized_;
    options.inner_size = inner_size_;
    // Every window takes the application's default window icon; the builder has no icon setting of
    // its own.
    options.icon = app_.default_window_icon();
    // Copied, so the builder keeps its scripts and can build again.
    options.init_scripts = scripts_;
    // Creation and its errors are left to the core, whose result is returned unchanged.
    return core->create_window(std::move(options));
}

}  // namespace trellis
