#include "platform/webview2/webkit.h"

#include <memory>
#include <optional>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/webview2/com_object.h"
#include "platform/webview2/com_ptr.h"

namespace webview2::webkit {

namespace {

struct gobject_unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using gobject_ptr = std::unique_ptr<T, gobject_unref>;

struct gchar_free {
    void operator()(gchar* p) const { g_free(p); }
};
using gchar_ptr = std::unique_ptr<gchar, gchar_free>;

// What the objects of one hand-over share: the view until it is destroyed, and the guard.
class ViewLink {
public:
    ViewLink(WebKitWebView* view, CallbackGuard guard) : view_(view), guard_(std::move(guard)) {
        destroyed_id_ = g_signal_connect(view_, "destroy", G_CALLBACK(&ViewLink::on_destroy), this);
    }
    ~ViewLink() {
        if (view_) g_signal_handler_disconnect(view_, destroyed_id_);
    }
    ViewLink(const ViewLink&) = delete;
    ViewLink& operator=(const ViewLink&) = delete;

    WebKitWebView* view() const { return view_; }
    void call(const std::function<void()>& fn) const {
        if (guard_)
            guard_(fn);
        else
            fn();
    }

private:
    static void on_destroy(GtkWidget*, gpointer self) { static_cast<ViewLink*>(self)->view_ = nullptr; }

    WebKitWebView* view_;
    CallbackGuard guard_;
    gulong destroyed_id_ = 0;
};
using Link = std::shared_ptr<ViewLink>;

HRESULT view_gone() {
    set_error_info("the web view has been destroyed");
    return E_UNEXPECTED;
}

class PrintSettings final : public ComObject<PrintSettings, ICoreWebView2PrintSettings2> {
public:
    PrintSettings() : settings_(gtk_print_settings_new()) {}

    HRESULT put_ShouldPrintBackgrounds(BOOL value) override {
        backgrounds_ = value != FALSE;
        return S_OK;
    }
    // GTK matches the CUPS queue name exactly and never falls back to another printer.
    HRESULT put_PrinterName(LPCWSTR value) override {
        if (!value) return E_POINTER;
        gchar_ptr name(g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(value), -1, nullptr, nullptr, nullptr));
        if (!name) return E_INVALIDARG;
        gtk_print_settings_set_printer(settings_.get(), name.get());
        return S_OK;
    }

    // A copy, so changes made after Print don't reach a print already running.
    gobject_ptr<GtkPrintSettings> snapshot() const {
        return gobject_ptr<GtkPrintSettings>(gtk_print_settings_copy(settings_.get()));
    }
    std::optional<bool> backgrounds() const { return backgrounds_; }

private:
    gobject_ptr<GtkPrintSettings> settings_;
    std::optional<bool> backgrounds_;  // unset: the view's own setting stays
};

class Environment final : public ComObject<Environment, ICoreWebView2Environment6> {
public:
    HRESULT CreatePrintSettings(ICoreWebView2PrintSettings** settings) override {
        if (!settings) return E_POINTER;
        *settings = new PrintSettings();
        return S_OK;
    }
};

// One running print. It owns itself from Print until its handler has been invoked, holding the
// operation and the handler; the view may be destroyed at any point in between.
class PrintJob {
public:
    static void start(Link link, WebKitWebView* view, const PrintSettings* settings,
                      com_ptr<ICoreWebView2PrintCompletedHandler> handler) {
        auto* job = new PrintJob(std::move(link), view, std::move(handler));
        WebKitPrintOperation* operation = job->operation_.get();
        if (settings) {
            webkit_print_operation_set_print_settings(operation, settings->snapshot().get());
            if (auto backgrounds = settings->backgrounds())
                webkit_settings_set_print_backgrounds(webkit_web_view_get_settings(view), *backgrounds);
        }
        g_signal_connect(operation, "failed", G_CALLBACK(&PrintJob::on_failed), job);
        g_signal_connect(operation, "finished", G_CALLBACK(&PrintJob::on_finished), job);
        job->view_destroyed_id_ = g_signal_connect(view, "destroy", G_CALLBACK(&PrintJob::on_view_destroyed), job);
        webkit_print_operation_print(operation);
    }

private:
    PrintJob(Link link, WebKitWebView* view, com_ptr<ICoreWebView2PrintCompletedHandler> handler)
        : link_(std::move(link)),
          view_(view),
          operation_(webkit_print_operation_new(view)),
          handler_(std::move(handler)) {}

    static void on_failed(WebKitPrintOperation*, GError* error, gpointer data) {
        auto* job = static_cast<PrintJob*>(data);
        if (job->status_ != COREWEBVIEW2_PRINT_STATUS_SUCCEEDED) return;  // the first failure tells
        job->status_ = g_error_matches(error, WEBKIT_PRINT_ERROR, WEBKIT_PRINT_ERROR_PRINTER_NOT_FOUND)
                           ? COREWEBVIEW2_PRINT_STATUS_PRINTER_UNAVAILABLE
                           : COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR;
    }
    static void on_finished(WebKitPrintOperation*, gpointer data) { static_cast<PrintJob*>(data)->end(); }

    // A print whose view is gone cannot report any more: it ends as failed.
    static void on_view_destroyed(GtkWidget*, gpointer data) {
        auto* job = static_cast<PrintJob*>(data);
        job->view_ = nullptr;
        job->error_code_ = E_ABORT;
        job->status_ = COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR;
        job->end();
    }

    // The handler runs from the loop, never inside Print or a WebKit signal.
    void end() {
        g_signal_handlers_disconnect_by_data(operation_.get(), this);
        if (view_) g_signal_handler_disconnect(view_, view_destroyed_id_);
        view_ = nullptr;
        g_idle_add_full(G_PRIORITY_DEFAULT, &PrintJob::deliver, this, nullptr);
    }
    static gboolean deliver(gpointer data) {
        std::unique_ptr<PrintJob> job(static_cast<PrintJob*>(data));
        job->link_->call([&] { job->handler_->Invoke(job->error_code_, job->status_); });
        return G_SOURCE_REMOVE;
    }

    Link link_;
    WebKitWebView* view_;
    gulong view_destroyed_id_ = 0;
    gobject_ptr<WebKitPrintOperation> operation_;
    com_ptr<ICoreWebView2PrintCompletedHandler> handler_;
    HRESULT error_code_ = S_OK;
    COREWEBVIEW2_PRINT_STATUS status_ = COREWEBVIEW2_PRINT_STATUS_SUCCEEDED;
};

class WebView final : public ComObject<WebView, ICoreWebView2_16> {
public:
    explicit WebView(Link link) : link_(std::move(link)) {}

    HRESULT get_Environment(ICoreWebView2Environment** environment) override {
        if (!environment) return E_POINTER;
        *environment = new Environment();
        return S_OK;
    }

    HRESULT Print(ICoreWebView2PrintSettings* settings, ICoreWebView2PrintCompletedHandler* handler) override {
        if (!handler) return E_POINTER;
        // Null settings print with the defaults on the default printer.
        auto* own = settings ? dynamic_cast<PrintSettings*>(settings) : nullptr;
        if (settings && !own) {
            set_error_info("the print settings are not this environment's");
            return E_INVALIDARG;
        }
        WebKitWebView* view = link_->view();
        if (!view) return view_gone();
        PrintJob::start(link_, view, own, com_ptr<ICoreWebView2PrintCompletedHandler>::copy(handler));
        return S_OK;
    }

private:
    Link link_;
};

class Controller final : public ComObject<Controller, ICoreWebView2Controller> {
public:
    explicit Controller(Link link) : link_(std::move(link)) {}

    HRESULT get_CoreWebView2(ICoreWebView2** webview) override {
        if (!webview) return E_POINTER;
        *webview = nullptr;
        if (!link_->view()) return view_gone();
        *webview = new WebView(link_);
        return S_OK;
    }

private:
    Link link_;
};

}  // namespace

std::expected<void, std::string> run_with_webview(WebKitWebView* view, ControllerRoutine routine,
                                                  CallbackGuard guard) {
    if (!view) return std::unexpected(std::string("no web view"));
    Link link = std::make_shared<ViewLink>(view, std::move(guard));
    auto controller = com_ptr<ICoreWebView2Controller>::attach(new Controller(link));
    auto environment = com_ptr<ICoreWebView2Environment>::attach(new Environment());
    routine(controller.get(), environment.get());
    return {};
}

}  // namespace webview2::webkit
