#pragma once

#include <string>

#include "platform/webview2/webview2.h"
#include "printing/print_webview.h"
#include "trellis/core/result_channel.h"

namespace varnix {

using PrintSender = trellis::Sender<PrintOutcome>;

// What the print routine takes over from print_webview.
struct PrintRequest {
    PrintSender outcome;
    std::string printer_name;
};

// Starts WebView2's silent print of the controller's page. An early failure is sent on the
// request's channel; otherwise the completion handler sends the print's result later. The
// environment handed in is not used: it is taken afresh from the web view.
void print_page_silently(PrintRequest request, webview2::ICoreWebView2Controller* controller,
                         webview2::ICoreWebView2Environment* environment);

// The completion handler's first call: sends the print's result and answers S_OK.
webview2::HRESULT print_completed(const PrintSender& outcome, webview2::HRESULT error_code,
                                  webview2::COREWEBVIEW2_PRINT_STATUS status);

}  // namespace varnix
