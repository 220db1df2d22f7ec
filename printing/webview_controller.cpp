/*
 * Finds the window's WebView2 host and runs a routine on it, failing with a message when the
 * window exposes no web view or a different interface.
 */
#include "printing/webview_controller.h"

#include <utility>

namespace varnix {

std::expected<void, std::string> with_webview_controller(const trellis::Window& window,
                                                         webview2::ControllerRoutine routine) {
    auto native = window.native_webview();
    if (!native) return std::unexpected(std::move(native.error()));
    if (native->interface != webview2::WebViewHost::interface_name || native->object == nullptr)
        return std::unexpected(std::string("the web view has no WebView2 interface"));
    // The interface name is what vouches that object is a WebViewHost.
    return static_cast<webview2::WebViewHost*>(native->object)->run_with_controller(std::move(routine));
}

}  // namespace varnix
