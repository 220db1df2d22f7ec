#include "printing/print_page.h"

#include <optional>
#include <string_view>
#include <utility>


#include "platform/webview2/awaited.h"
#include "platform/webview2/com_object.h"
#include "platform/webview2/com_ptr.h"
#include "printing/com_error.h"
#include "trellis/base/utf.h"

namespace varnix {

namespace {

using namespace webview2;

// Owns a sending end until its first call; WebView2 may call it again, or long after the wait.
// Once the wait has ended, nobody waits for the print: one that has not started yet need not.
class PrintCompletedHandler final
    : public ComObject<PrintCompletedHandler, ICoreWebView2PrintCompletedHandler, IAwaitedCompletion> {
public:
    explicit PrintCompletedHandler(PrintSender outcome) : outcome_(std::move(outcome)) {}

    HRESULT Invoke(HRESULT error_code, COREWEBVIEW2_PRINT_STATUS status) override {
        if (!outcome_) return S_OK;
        PrintSender outcome = std::move(*outcome_);
        outcome_.reset();
        return print_completed(outcome, error_code, status);
    }

    HRESULT get_IsAwaited(BOOL* awaited) override {
        if (!awaited) return E_POINTER;
        *awaited = outcome_ && outcome_->receiver_alive() ? TRUE : FALSE;
        return S_OK;
    }

private:
    std::optional<PrintSender> outcome_;
};

// Each call starts with the thread's error information cleared, so a description found after a
// failure is that call's own and never one an ignored failure left behind. A call that reports
// success yet hands out nothing has failed all the same, and its code says so.

template <class From, class To>
HRESULT query_for(const com_ptr<From>& from, com_ptr<To>& to) {
    take_error_info();
    HRESULT hr = from.query(to);
    return failed(hr) || to ? hr : E_NOINTERFACE;
}

template <class To, class Getter>
HRESULT get_into(com_ptr<To>& to, Getter getter) {
    take_error_info();
    HRESULT hr = getter(to.put());
    return failed(hr) || to ? hr : E_POINTER;
}

HRESULT create_print_settings(const com_ptr<ICoreWebView2>& view, com_ptr<ICoreWebView2PrintSettings>& settings) {
    com_ptr<ICoreWebView2_2> view2;
    com_ptr<ICoreWebView2Environment> environment;
    com_ptr<ICoreWebView2Environment6> environment6;
    HRESULT hr = query_for(view, view2);
    if (succeeded(hr)) hr = get_into(environment, [&](ICoreWebView2Environment** p) { return view2->get_Environment(p); });
    if (succeeded(hr)) hr = query_for(environment, environment6);
    if (succeeded(hr))
        hr = get_into(settings, [&](ICoreWebView2PrintSettings** p) { return environment6->CreatePrintSettings(p); });
    return hr;
}

}  // namespace

void print_page_silently(PrintRequest request, ICoreWebView2Controller* controller, ICoreWebView2Environment*) {
    // A send fails only once nobody waits any more, which needs no handling.
    auto fail = [&](std::string_view what, HRESULT hr) {
        request.outcome.send(std::unexpected(std::string(what) + com_error_text(hr)));
    };

    com_ptr<ICoreWebView2> view;
    if (HRESULT hr = get_into(view, [&](ICoreWebView2** p) { return controller->get_CoreWebView2(p); }); failed(hr))
        return fail("CoreWebView2 unavailable: ", hr);

    com_ptr<ICoreWebView2PrintSettings> settings;
    if (HRESULT hr = create_print_settings(view, settings); failed(hr)) return fail("CreatePrintSettings failed: ", hr);

    // Refusals here leave WebView2's own choices, and the print goes on with them.
    com_ptr<ICoreWebView2PrintSettings2> named;
    if (succeeded(query_for(settings, named))) named->put_PrinterName(trellis::utf::to_utf16(request.printer_name).c_str());
    settings->put_ShouldPrintBackgrounds(TRUE);

    com_ptr<ICoreWebView2_16> printer;
    if (HRESULT hr = query_for(view, printer); failed(hr)) return fail("ICoreWebView2_16 (Print) unavailable: ", hr);

    auto handler = com_ptr<ICoreWebView2PrintCompletedHandler>::attach(new PrintCompletedHandler(request.outcome));
    take_error_info();
    if (HRESULT hr = printer->Print(settings.get(), handler.get()); failed(hr)) fail("Print() call failed: ", hr);
}

HRESULT print_completed(const PrintSender& outcome, HRESULT error_code, COREWEBVIEW2_PRINT_STATUS status) {
    take_error_info();  // the status alone is shown
    if (succeeded(error_code) && status == COREWEBVIEW2_PRINT_STATUS_SUCCEEDED)
        outcome.send({});
    else
        outcome.send(std::unexpected("print did not complete (status " + std::to_string(status) + ")"));
    return S_OK;
}

}  // namespace varnix
