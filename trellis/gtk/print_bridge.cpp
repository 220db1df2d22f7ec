/*
 * Presents a WebKitWebView through a small set of WebView2-shaped COM objects, so code written
 * against WebView2's silent print can drive WebKitGTK printing. run_with_print_bridge hands a
 * Controller and an Environment to the routine. The Controller yields a CoreWebView, whose
 * Environment makes PrintSettings. CoreWebView::Print accepts only those settings, which it
 * recognises through IBridgePrintSettings. Print copies the printer name and background flag into
 * GTK and WebKit settings, then starts a WebKitPrintOperation owned by a heap-allocated Job. The
 * failed signal records a status on the Job, and finished deletes the Job and reports that status
 * to the handler through the guard.
 */
#include "trellis/gtk/print_bridge.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/webview2/com_object.h"
#include "platform/webview2/com_ptr.h"

#include "trellis/gtk/handles.h"

namespace trellis::gtk {

namespace {

using namespace webview2;
using Guard = std::function<void(const std::function<void()>&)>;

// Lets Print recognise settings this bridge made; any other object is refused.
struct IBridgePrintSettings : IUnknown {
    // Print's query() matches this interface id, so objects made outside this bridge do not answer
    // to it.
    static constexpr IID iid = make_iid("5D3C8E0A-7B1F-4C62-9A4E-2F6B1D0C9E71");
    virtual const std::optional<std::string>& printer() const = 0;
    virtual bool backgrounds() const = 0;

protected:
    // The destructor is protected, so objects cannot be deleted through this interface; lifetime
    // goes through IUnknown reference counting.
    ~IBridgePrintSettings() = default;
};

class PrintSettings final : public ComObject<PrintSettings, ICoreWebView2PrintSettings2, IBridgePrintSettings> {
public:
    HRESULT put_ShouldPrintBackgrounds(webview2::BOOL value) override {
        backgrounds_ = value != 0;
        return S_OK;
    }
    HRESULT put_PrinterName(LPCWSTR value) override {
        if (!value) return E_INVALIDARG;
        // WebView2 passes UTF-16 strings; -1 means the input ends at a NUL. Invalid UTF-16 makes
        // the conversion return null, which is refused below.
        gchar_ptr text(g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(value), -1, nullptr, nullptr, nullptr));
        if (!text) return E_INVALIDARG;
        printer_ = std::string(text.get());
        return S_OK;
    }
    const std::optional<std::string>& printer() const override { return printer_; }
    bool backgrounds() const override { return backgrounds_; }

private:
    std::optional<std::string> printer_;
    // Backgrounds print unless the caller turns them off, matching the default Print uses when it
    // is given no settings.
    bool backgrounds_ = true;
};

class Environment final : public ComObject<Environment, ICoreWebView2Environment6> {
public:
    HRESULT CreatePrintSettings(ICoreWebView2PrintSettings** settings) override {
        if (!settings) return E_POINTER;
        *settings = new PrintSettings();
        return S_OK;
    }
};

// One print in flight: it keeps the operation and the handler until WebKit reports the end.
struct Job {
    gobject_ptr<WebKitPrintOperation> operation;
    com_ptr<ICoreWebView2PrintCompletedHandler> handler;
    Guard guard;
    // Stays SUCCEEDED unless the failed signal fires before finished.
    COREWEBVIEW2_PRINT_STATUS status = COREWEBVIEW2_PRINT_STATUS_SUCCEEDED;
};

void on_failed(WebKitPrintOperation*, GError* error, gpointer data) {
    auto* job = static_cast<Job*>(data);
    // Only a missing printer maps to PRINTER_UNAVAILABLE; every other print error becomes
    // OTHER_ERROR.
    job->status = g_error_matches(error, WEBKIT_PRINT_ERROR, WEBKIT_PRINT_ERROR_PRINTER_NOT_FOUND)
                      ? COREWEBVIEW2_PRINT_STATUS_PRINTER_UNAVAILABLE
                      : COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR;
}

void on_finished(WebKitPrintOperation*, gpointer data) {
    // Takes back ownership of the Job allocated in Print, so the Job is freed when this handler
    // returns. Disconnecting by data first stops either handler from firing again with the freed
    // Job.
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    g_signal_handlers_disconnect_by_data(job->operation.get(), data);
    // The handler and status are moved out of the Job before the guard runs Invoke on the UI
    // thread.
    auto handler = std::move(job->handler);
    auto status = job->status;
    job->guard([&] { handler->Invoke(S_OK, status); });
}

class CoreWebView final : public ComObject<CoreWebView, ICoreWebView2_16> {
public:
    CoreWebView(WebKitWebView* view, Guard guard) : view_(retain(view)), guard_(std::move(guard)) {}

    HRESULT get_Environment(ICoreWebView2Environment** environment) override {
        if (!environment) return E_POINTER;
        *environment = new Environment();
        return S_OK;
    }

    HRESULT Print(ICoreWebView2PrintSettings* settings, ICoreWebView2PrintCompletedHandler* handler) override {
        if (!handler) return E_POINTER;
        com_ptr<IBridgePrintSettings> ours;
        if (settings) {
            // Settings from any other implementation fail the query and are refused with
            // E_INVALIDARG. Null settings mean defaults: no printer name, and backgrounds on.
            if (failed(com_ptr<ICoreWebView2PrintSettings>::copy(settings).query(ours)) || !ours) return E_INVALIDARG;
        }
        auto print_settings = adopt(gtk_print_settings_new());
        if (ours && ours->printer()) gtk_print_settings_set_printer(print_settings.get(), ours->printer()->c_str());
        // The background flag is written into the view's own WebKitSettings, so it stays set on
        // the view after this print.
        webkit_settings_set_print_backgrounds(webkit_web_view_get_settings(view_.get()), ours ? ours->backgrounds() : true);

        // The Job holds strong references to the operation and the handler until on_finished frees
        // it.
        auto* job = new Job{adopt(webkit_print_operation_new(view_.get())), com_ptr<ICoreWebView2PrintCompletedHandler>::copy(handler),
                            guard_};
        webkit_print_operation_set_print_settings(job->operation.get(), print_settings.get());
        g_signal_connect(job->operation.get(), "failed", G_CALLBACK(on_failed), job);
        g_signal_connect(job->operation.get(), "finished", G_CALLBACK(on_finished), job);
        // Prints with no dialog; the outcome arrives only through the two signals connected above.
        webkit_print_operation_print(job->operation.get());
        return S_OK;
    }

private:
    gobject_ptr<WebKitWebView> view_;
    Guard guard_;
};

class Controller final : public ComObject<Controller, ICoreWebView2Controller> {
public:
    Controller(WebKitWebView* view, Guard guard) : view_(retain(view)), guard_(std::move(guard)) {}
    HRESULT get_CoreWebView2(ICoreWebView2** webview) override {
        if (!webview) return E_POINTER;
        *webview = new CoreWebView(view_.get(), guard_);
        return S_OK;
    }

private:
    gobject_ptr<WebKitWebView> view_;  // a routine may keep the controller beyond its call
    Guard guard_;
};

}  // namespace

// The com_ptrs release their references when this returns, so a routine that keeps either object
// must take its own reference.
void run_with_print_bridge(WebKitWebView* view, const Guard& guard, webview2::ControllerRoutine routine) {
    auto controller = com_ptr<ICoreWebView2Controller>::attach(new Controller(view, guard));
    auto environment = com_ptr<ICoreWebView2Environment>::attach(new Environment());
    routine(controller.get(), environment.get());
}

}  // namespace trellis::gtk
