#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace webview2 {

struct ICoreWebView2Controller;
struct ICoreWebView2Environment;

// A routine run with a window's native controller and environment, on the UI thread. The
// pointers are borrowed for the call; a routine keeps what it needs by AddRef (com_ptr::copy).
using ControllerRoutine = std::move_only_function<void(ICoreWebView2Controller* controller,
                                                       ICoreWebView2Environment* environment)>;

// One web view as WebView2-shaped code reaches it: what a backend's window hands out as its
// native web view (trellis::NativeWebView, whose interface is then interface_name).
class WebViewHost {
public:
    static constexpr std::string_view interface_name = "webview2";

    virtual ~WebViewHost() = default;
    // Runs routine inline with the web view's controller and environment, or fails without
    // running it (dropping it). UI thread only.
    virtual std::expected<void, std::string> run_with_controller(ControllerRoutine routine) = 0;
};

}  // namespace webview2
