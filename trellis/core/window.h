#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "trellis/core/app_handle.h"
#include "trellis/core/native_webview.h"
#include "trellis/url/url.h"

namespace trellis {

struct LogicalSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// A window's first address: an external URL, or one of the application's own pages, served
// from the asset provider at the framework's local origin.
class WindowUrl {
public:
    static WindowUrl external(Url url) { return WindowUrl(std::move(url)); }
    static WindowUrl app(std::string path) { return WindowUrl(std::move(path)); }

    bool is_app() const { return std::holds_alternative<std::string>(target_); }
    // The address the web view loads.
    std::string href() const;

private:
    explicit WindowUrl(Url url) : target_(std::move(url)) {}
    explicit WindowUrl(std::string path) : target_(std::move(path)) {}
    std::variant<Url, std::string> target_;
};

// A window with its one web view, found by label. Operations run on the UI thread (anywhere else
// they fail) and fail once the window is closed. The user or the program closes it; its page's
// window.close() does not.
class Window {
public:
    const std::string& label() const { return label_; }
    const AppHandle& app() const { return app_; }

    std::expected<void, std::string> navigate(const Url& url) const;
    std::expected<void, std::string> eval(std::string_view script) const;
    std::expected<void, std::string> set_focus() const;
    std::expected<void, std::string> minimize() const;
    std::expected<bool, std::string> is_fullscreen() const;
    std::expected<void, std::string> set_fullscreen(bool on) const;
    std::expected<bool, std::string> is_maximized() const;
    std::expected<bool, std::string> is_minimized() const;
    std::expected<bool, std::string> is_focused() const;
    std::expected<std::string, std::string> title() const;
    std::expected<LogicalSize, std::string> inner_size() const;
    std::expected<void, std::string> close() const;

    // The web view as the backend made it, for the platform's web-view interface (printing).
    // Valid until control returns to the event loop.
    std::expected<NativeWebView, std::string> native_webview() const;

private:
    friend class detail::AppCore;
    Window(AppHandle app, std::string label, std::uint64_t id) : app_(std::move(app)), label_(std::move(label)), id_(id) {}

    AppHandle app_;
    std::string label_;
    std::uint64_t id_ = 0;  // tells a reopened window of the same label from this one
};

class WindowBuilder {
public:
    WindowBuilder(AppHandle app, std::string label, WindowUrl url);

    WindowBuilder& title(std::string title);
    WindowBuilder& maximized(bool on);
    WindowBuilder& inner_size(double width, double height);
    // Runs in the top-level frame of every document, before the page's own scripts and after the
    // framework's page scripts; several run in the order given.
    WindowBuilder& initialization_script(std::string script);

    // Creates and shows the window. Fails when the label is taken or the backend refuses.
    std::expected<Window, std::string> build();

private:
    AppHandle app_;
    std::string label_;
    WindowUrl url_;
    std::optional<std::string> title_;
    bool maximized_ = false;
    std::optional<LogicalSize> inner_size_;
    std::vector<std::string> scripts_;
};

}  // namespace trellis
