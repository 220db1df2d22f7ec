#include "platform/webview2/webkit.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/glib/handles.h"
#include "platform/webview2/awaited.h"
#include "platform/webview2/com_object.h"
#include "platform/webview2/com_ptr.h"
#include "trellis/base/utf.h"

namespace webview2::webkit {

namespace {

using glib::gchar_ptr;
using glib::gobject_ptr;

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
        const std::u16string_view name(value);
        if (!trellis::utf::is_valid_utf16(name)) return E_INVALIDARG;
        gtk_print_settings_set_printer(settings_.get(), trellis::utf::to_utf8(name).c_str());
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

class PrintQueue;

// One print, from Print until its handler has been invoked. It keeps its own copy of the
// settings and its handler while it waits its turn; once started it owns itself, holding the
// operation, until the handler has run. The view may be destroyed at any point in between.
class PrintJob {
public:
    PrintJob(Link link, const PrintSettings* settings, com_ptr<ICoreWebView2PrintCompletedHandler> handler)
        : link_(std::move(link)), handler_(std::move(handler)) {
        if (settings) {
            settings_ = settings->snapshot();
            backgrounds_ = settings->backgrounds();
        }
    }

    static void start(std::unique_ptr<PrintJob> owned, WebKitWebView* view, std::shared_ptr<PrintQueue> queue);

    // False when the handler says that nobody waits for the outcome any more.
    bool awaited() const {
        com_ptr<IAwaitedCompletion> asked;
        BOOL answer = TRUE;
        return failed(handler_.query(asked)) || !asked || failed(asked->get_IsAwaited(&answer)) || answer;
    }

    // A print whose view is gone cannot report any more: it ends as failed.
    void abort() {
        error_code_ = E_ABORT;
        status_ = COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR;
        end();
    }
    // One that never started, for the same reason or because its document is gone.
    static void abandon(std::unique_ptr<PrintJob> owned) { owned.release()->abort(); }

private:
    static void on_failed(WebKitPrintOperation*, GError* error, gpointer data) {
        auto* job = static_cast<PrintJob*>(data);
        if (job->status_ != COREWEBVIEW2_PRINT_STATUS_SUCCEEDED) return;  // the first failure tells
        job->status_ = g_error_matches(error, WEBKIT_PRINT_ERROR, WEBKIT_PRINT_ERROR_PRINTER_NOT_FOUND)
                           ? COREWEBVIEW2_PRINT_STATUS_PRINTER_UNAVAILABLE
                           : COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR;
    }
    static void on_finished(WebKitPrintOperation*, gpointer data) { static_cast<PrintJob*>(data)->end(); }

    // The handler runs from the loop, never inside Print or a WebKit signal.
    void end();
    static gboolean deliver(gpointer data) {
        std::unique_ptr<PrintJob> job(static_cast<PrintJob*>(data));
        job->link_->call([&] { job->handler_->Invoke(job->error_code_, job->status_); });
        return G_SOURCE_REMOVE;
    }

    Link link_;
    com_ptr<ICoreWebView2PrintCompletedHandler> handler_;
    gobject_ptr<GtkPrintSettings> settings_;  // null: the defaults on the default printer
    std::optional<bool> backgrounds_;
    gobject_ptr<WebKitPrintOperation> operation_;  // once started
    std::shared_ptr<PrintQueue> queue_;            // while running
    HRESULT error_code_ = S_OK;
    COREWEBVIEW2_PRINT_STATUS status_ = COREWEBVIEW2_PRINT_STATUS_SUCCEEDED;
};

// The prints of one view, one running at a time: WebKit's web process crashes when a second
// print operation starts on a view while one runs. The view owns its queue (until it is
// finalized) and the queue holds the view weakly; a running print keeps the queue alive.
//
// A print belongs to the document shown when it was asked for. WebKit prints the main frame it
// finds once it has looked the printer up, which takes a while and runs the loop: navigations
// asked for meanwhile are held until it has picked its frame, and no print starts while the view
// is on its way to another document. Those waiting then wait for that load to commit, which
// drops them, or to end without committing, which lets them go on. A view whose web process has
// ended shows no document until a load commits, and WebKit crashes printing it. Same-document
// navigations (fragments, the history API) keep the document and its prints.
class PrintQueue : public std::enable_shared_from_this<PrintQueue> {
public:
    explicit PrintQueue(WebKitWebView* view) : view_(view) {
        g_signal_connect(view_, "destroy", G_CALLBACK(&PrintQueue::on_destroy), this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(&PrintQueue::on_load_changed), this);
        g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&PrintQueue::on_web_process_terminated), this);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(&PrintQueue::on_decide_policy), this);
    }
    PrintQueue(const PrintQueue&) = delete;
    PrintQueue& operator=(const PrintQueue&) = delete;

    static std::shared_ptr<PrintQueue> of(WebKitWebView* view) {
        static const GQuark key = g_quark_from_static_string("varnix-webview2-print-queue");
        if (auto* held = static_cast<std::shared_ptr<PrintQueue>*>(g_object_get_qdata(G_OBJECT(view), key)))
            return *held;
        auto queue = std::make_shared<PrintQueue>(view);
        g_object_set_qdata_full(G_OBJECT(view), key, new std::shared_ptr<PrintQueue>(queue), +[](gpointer held) {
            auto* queue = static_cast<std::shared_ptr<PrintQueue>*>(held);
            (*queue)->view_ = nullptr;
            delete queue;
        });
        return queue;
    }

    // Starts the print now when the view prints nothing else, or else after those before it.
    void submit(std::unique_ptr<PrintJob> job) {
        if (!view_ || document_ == Document::none) return PrintJob::abandon(std::move(job));
        if (!running_ && waiting_.empty() && !next_scheduled_ && document_ == Document::shown)
            return run(std::move(job));
        // The first print asked for once the running one has outrun its caller marks where those
        // asked for before end.
        if (running_ && !asked_before_outrun_ && !running_->awaited()) asked_before_outrun_ = waiting_.size();
        waiting_.push_back(std::move(job));
        schedule_next();
    }

    // The running print has ended (inside a WebKit signal or the view's destruction). When its
    // caller stopped waiting while it printed (its limit passed), the view prints more slowly than
    // its callers wait: the prints asked for before that never start, else each could print after
    // its caller was told it failed. They end as failed at once; those asked for after it start.
    void finished(PrintJob* job) {
        if (running_ != job) return;
        running_ = nullptr;
        auto before = std::exchange(asked_before_outrun_, std::nullopt);
        if (!job->awaited()) drop_waiting(before.value_or(SIZE_MAX));
        schedule_next();
    }

private:
    enum class Document {
        shown,    // the one the waiting prints were asked for
        leaving,  // a load towards another one has started and not committed yet
        none,     // the web process has ended
    };

    void run(std::unique_ptr<PrintJob> job) {
        auto keep = shared_from_this();
        running_ = job.get();
        picking_ = true;
        PrintJob::start(std::move(job), view_, keep);
        picking_ = false;
        // In the order they came; each may start a load, which the signals above follow.
        auto held = std::move(held_);
        held_.clear();
        for (auto& decision : held) webkit_policy_decision_use(decision.get());
    }

    // A held navigation goes on as the default handler would let it; those connected before this
    // one have had their say.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* queue = static_cast<PrintQueue*>(data);
        if (!queue->picking_ || type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        queue->held_.push_back(glib::retain(decision));
        return TRUE;
    }

    // The next print starts from the loop, after the last one's handler has been queued.
    void schedule_next() {
        if (running_ || next_scheduled_ || waiting_.empty() || !view_ || document_ != Document::shown) return;
        next_scheduled_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &PrintQueue::start_next, new std::shared_ptr<PrintQueue>(shared_from_this()),
                        +[](gpointer held) { delete static_cast<std::shared_ptr<PrintQueue>*>(held); });
    }
    // Those whose callers have stopped waiting (their limit passed) never start.
    static gboolean start_next(gpointer held) {
        PrintQueue& queue = **static_cast<std::shared_ptr<PrintQueue>*>(held);
        queue.next_scheduled_ = false;
        while (!queue.running_ && !queue.waiting_.empty() && queue.view_ && queue.document_ == Document::shown) {
            auto job = std::move(queue.waiting_.front());
            queue.waiting_.pop_front();
            if (job->awaited())
                queue.run(std::move(job));
            else
                PrintJob::abandon(std::move(job));
        }
        return G_SOURCE_REMOVE;
    }

    // The first count of those waiting, in the order they came.
    void drop_waiting(std::size_t count = SIZE_MAX) {
        std::deque<std::unique_ptr<PrintJob>> dropped;
        while (count-- > 0 && !waiting_.empty()) {
            dropped.push_back(std::move(waiting_.front()));
            waiting_.pop_front();
        }
        // Those left keep their place with respect to the running print's outrun.
        if (asked_before_outrun_) *asked_before_outrun_ -= std::min(*asked_before_outrun_, dropped.size());
        for (auto& job : dropped) PrintJob::abandon(std::move(job));
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* queue = static_cast<PrintQueue*>(data);
        switch (event) {
        case WEBKIT_LOAD_STARTED:
            if (queue->document_ != Document::leaving) queue->before_leaving_ = queue->document_;
            queue->document_ = Document::leaving;
            break;
        case WEBKIT_LOAD_COMMITTED:
            queue->document_ = Document::shown;
            queue->drop_waiting();
            break;
        case WEBKIT_LOAD_FINISHED:
            // Ended without committing: the document stays.
            if (queue->document_ == Document::leaving) {
                queue->document_ = queue->before_leaving_;
                queue->schedule_next();
            }
            break;
        case WEBKIT_LOAD_REDIRECTED:
            break;
        }
    }

    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        auto* queue = static_cast<PrintQueue*>(data);
        queue->document_ = queue->before_leaving_ = Document::none;
        queue->drop_waiting();
    }

    // The running print ends first, then those waiting, in the order they came.
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* queue = static_cast<PrintQueue*>(data);
        auto keep = queue->shared_from_this();
        queue->view_ = nullptr;
        if (queue->running_) queue->running_->abort();
        queue->drop_waiting();
    }

    WebKitWebView* view_;
    PrintJob* running_ = nullptr;  // owns itself
    std::deque<std::unique_ptr<PrintJob>> waiting_;
    std::optional<std::size_t> asked_before_outrun_;  // of those waiting, once the running print outran its caller
    bool next_scheduled_ = false;
    bool picking_ = false;  // a print is starting: WebKit looks its printer up, then takes the main frame
    std::vector<gobject_ptr<WebKitPolicyDecision>> held_;
    Document document_ = Document::shown;
    Document before_leaving_ = Document::shown;
};

void PrintJob::start(std::unique_ptr<PrintJob> owned, WebKitWebView* view, std::shared_ptr<PrintQueue> queue) {
    PrintJob* job = owned.release();
    job->queue_ = std::move(queue);
    job->operation_.reset(webkit_print_operation_new(view));
    WebKitPrintOperation* operation = job->operation_.get();
    if (job->settings_) webkit_print_operation_set_print_settings(operation, job->settings_.get());
    if (job->backgrounds_) webkit_settings_set_print_backgrounds(webkit_web_view_get_settings(view), *job->backgrounds_);
    g_signal_connect(operation, "failed", G_CALLBACK(&PrintJob::on_failed), job);
    g_signal_connect(operation, "finished", G_CALLBACK(&PrintJob::on_finished), job);
    webkit_print_operation_print(operation);
}

void PrintJob::end() {
    if (operation_) g_signal_handlers_disconnect_by_data(operation_.get(), this);
    if (auto queue = std::move(queue_)) queue->finished(this);
    g_idle_add_full(G_PRIORITY_DEFAULT, &PrintJob::deliver, this, nullptr);
}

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
        PrintQueue::of(view)->submit(
            std::make_unique<PrintJob>(link_, own, com_ptr<ICoreWebView2PrintCompletedHandler>::copy(handler)));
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
