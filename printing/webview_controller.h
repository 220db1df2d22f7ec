#pragma once

#include <expected>
#include <string>

#include "platform/webview2/webview_host.h"
#include "trellis/core/window.h"

namespace varnix {

// Runs routine with the WebView2 controller and environment of window's web view, to its end,
// before it returns. Fails only when the routine can't be handed over; the routine (and what it
// holds) is released once it has run or been dropped. UI thread only.
std::expected<void, std::string> with_webview_controller(const trellis::Window& window,
                                                         webview2::ControllerRoutine routine);

}  // namespace varnix
