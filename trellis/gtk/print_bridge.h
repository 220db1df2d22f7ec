#pragma once

#include <functional>

#include <webkit2/webkit2.h>

#include "trellis/gtk/core_interface.h"

namespace trellis::gtk {

// Runs routine with a WebView2-shaped controller and environment over view, whose silent print
// is WebKitGTK's print operation: the printer named in the settings (a CUPS queue, matched
// exactly; an unknown one fails as unavailable, with no fall-back to the default printer) and
// the background setting, with no dialog. The completion handler runs on the UI thread through
// guard, once the print system has taken the job or refused it.
void run_with_print_bridge(WebKitWebView* view, const std::function<void(const std::function<void()>&)>& guard,
                           webview2::ControllerRoutine routine);

}  // namespace trellis::gtk
