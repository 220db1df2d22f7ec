#include "printing/print_webview.h"

#include <utility>

#include "printing/print_page.h"
#include "printing/webview_controller.h"

namespace varnix {

void print_webview(const trellis::Window& window, std::string printer_name,
                   std::move_only_function<void(PrintOutcome)> done, std::chrono::milliseconds limit) {
    auto [first, receiver] = trellis::make_result_channel<PrintOutcome>();
    auto handed = with_webview_controller(
        window,
        [request = PrintRequest{std::move(first), std::move(printer_name)}](webview2::ICoreWebView2Controller* controller,
                                                                 webview2::ICoreWebView2Environment* environment) mutable {
            print_page_silently(std::move(request), controller, environment);
        });
    // Only the routine's end (gone once it has run) and the completion handler's keep the channel
    // open, so a print that can no longer report ends the wait at once.
    if (!handed) {
        { auto released = std::move(receiver); }
        done(std::unexpected(std::move(handed.error())));
        return;
    }
    window.app().wait_for(std::move(receiver), limit,
                          [done = std::move(done)](std::expected<PrintOutcome, trellis::RecvError> got) mutable {
                              done(got ? std::move(*got) : PrintOutcome(std::unexpected(std::string("print timed out"))));
                          });
}

}  // namespace varnix
