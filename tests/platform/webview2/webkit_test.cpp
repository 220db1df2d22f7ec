// The WebView2-shaped print objects over a real WebKitGTK view, printing to a private CUPS daemon.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "tests/trellis/gtk/gtk_test_support.h"
#include "platform/webview2/awaited.h"
#include "platform/webview2/com_object.h"
#include "platform/webview2/com_ptr.h"
#include "platform/webview2/webkit.h"
#include "tests/support/webkit_print_support.h"

namespace {

using namespace webview2;
using trellis::gtk::testing::pump_until;

// Queue that SetUpTestSuite creates through add_pdf_queue; the tests expect a print to this exact
// name to end as succeeded.
constexpr const char* queue = "wk-pdf";
constexpr const char* null_queue = "wk-null";  // its jobs go to /dev/null: only their number counts

// Jobs the daemon was given for a queue.
int jobs_in(const char* name) {
    // cupsGetJobs2 with myjobs 0 and CUPS_WHICHJOBS_ALL counts finished and pending jobs of every
    // user, so tests take a count before a case and subtract it afterwards to get only the jobs
    // that case added.
    cups_job_t* jobs = nullptr;
    int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, name, 0, CUPS_WHICHJOBS_ALL);
    cupsFreeJobs(count, jobs);
    return count;
}

// Shared through shared_ptr by the test and its Completion, so the record outlives the handler and
// the test can still read released after the print road has dropped it.
struct Calls {
    int count = 0;
    bool inside_print = false;  // some call came while Print was still running
    // error_code and status start at values no test expects, so a handler that was never invoked
    // cannot pass an equality check by accident.
    HRESULT error_code = S_FALSE;
    COREWEBVIEW2_PRINT_STATUS status = -1;
    bool released = false;
    bool awaited = true;  // what the handler answers when asked whether anyone waits
};

// Set by print() only around the Print call; Invoke ORs it into inside_print, which catches a
// completion delivered synchronously from inside Print.
bool printing_now = false;

// The destructor marks released, so a test can tell that the last reference to the handler went
// away once the print had settled.
class Completion final : public ComObject<Completion, ICoreWebView2PrintCompletedHandler, IAwaitedCompletion> {
public:
    explicit Completion(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}
    ~Completion() override { calls_->released = true; }
    // Counts every invocation instead of setting a flag, so a duplicate delivery caught during
    // settled's extra wait shows up as a count of 2.
    HRESULT Invoke(HRESULT error_code, COREWEBVIEW2_PRINT_STATUS status) override {
        ++calls_->count;
        calls_->inside_print |= printing_now;
        calls_->error_code = error_code;
        calls_->status = status;
        return S_OK;
    }
    // Reads calls_->awaited each time it is asked, so a test that flips awaited after print() has
    // returned changes the answer the print road gets on its next query.
    HRESULT get_IsAwaited(BOOL* awaited) override {
        *awaited = calls_->awaited ? TRUE : FALSE;
        return S_OK;
    }

private:
    std::shared_ptr<Calls> calls_;
};

// Built as an aggregate: {name} sets only the printer; {name, value} also sets backgrounds. While
// backgrounds is empty, put_ShouldPrintBackgrounds is never called.
struct PrintRequest {
    const char* printer = queue;  // null: PrinterName not set
    std::optional<bool> backgrounds;
};

class WebKitPrintTest : public ::testing::Test {
protected:
    // Runs once for the whole suite. The second queue is added through the private daemon's
    // command named by VARNIX_PRIVATE_CUPSD with add-file pointing at /dev/null, and any nonzero
    // exit status stops the suite.
    static void SetUpTestSuite() {
        ASSERT_TRUE(varnix::wkprint::add_pdf_queue(queue));
        ASSERT_EQ(varnix::wkprint::run_command(varnix::wkprint::quoted(varnix::wkprint::env("VARNIX_PRIVATE_CUPSD")) +
                                               " add-file " + null_queue + " /dev/null"),
                  0);
    }

    // Every test gets a fresh toplevel window holding a shown view with a small page loaded, so
    // prints start from a committed document.
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
        ASSERT_TRUE(load("<p>Silent print check</p>"));
    }
    void TearDown() override { destroy_view(); }

    bool load(const std::string& html) {
        webkit_web_view_load_html(view_, html.c_str(), "http://127.0.0.1/");
        return pump_until([&] { return !webkit_web_view_is_loading(view_); });
    }

    // Destroying the toplevel also destroys the view it contains. Both pointers are cleared so
    // that TearDown after a test that already called this does nothing.
    void destroy_view() {
        if (window_) gtk_widget_destroy(window_);
        window_ = nullptr;
        view_ = nullptr;
    }

    // Runs the print road's calls on the view; keeps the controller for later calls.
    HRESULT print(const PrintRequest& request, const std::shared_ptr<Calls>& calls) {
        // Stays E_FAIL if a failed ASSERT returns early from the lambda, so print() never reports
        // S_OK for a print that was not asked for.
        HRESULT printed = E_FAIL;
        // controller_ keeps a reference beyond the callback;
        // ControllerKeptBeyondItsViewFailsWithoutReachingIt relies on it after the view is gone.
        auto handed = webkit::run_with_webview(view_, [&](ICoreWebView2Controller* controller, ICoreWebView2Environment*) {
            controller_ = com_ptr<ICoreWebView2Controller>::copy(controller);
            com_ptr<ICoreWebView2> core;
            com_ptr<ICoreWebView2_2> view2;
            com_ptr<ICoreWebView2Environment> environment;
            com_ptr<ICoreWebView2Environment6> environment6;
            com_ptr<ICoreWebView2PrintSettings> settings;
            com_ptr<ICoreWebView2PrintSettings2> named;
            com_ptr<ICoreWebView2_16> view16;
            // Walks from controller to core, then to ICoreWebView2_2 for the environment, then to
            // Environment6, which creates the settings; PrintSettings2 carries the printer name.
            ASSERT_EQ(controller->get_CoreWebView2(core.put()), S_OK);
            ASSERT_EQ(core.query(view2), S_OK);
            ASSERT_EQ(view2->get_Environment(environment.put()), S_OK);
            ASSERT_EQ(environment.query(environment6), S_OK);
            ASSERT_EQ(environment6->CreatePrintSettings(settings.put()), S_OK);
            ASSERT_EQ(settings.query(named), S_OK);
            if (request.printer) {
                std::string name = request.printer;
                // Copies each byte into one char16_t, which gives the right UTF-16 only for ASCII
                // names such as the queue names used here.
                ASSERT_EQ(named->put_PrinterName(std::u16string(name.begin(), name.end()).c_str()), S_OK);
            }
            if (request.backgrounds) {
                ASSERT_EQ(settings->put_ShouldPrintBackgrounds(*request.backgrounds), S_OK);
            }
            ASSERT_EQ(core.query(view16), S_OK);
            // attach takes over the new object's initial reference. From then on, handler plus
            // whatever the print road keeps decide when ~Completion runs and sets released.
            auto handler = com_ptr<ICoreWebView2PrintCompletedHandler>::attach(new Completion(calls));
            printing_now = true;
            printed = view16->Print(settings.get(), handler.get());
            printing_now = false;
        });
        // An EXPECT rather than an ASSERT, so print() still returns printed and the caller's own
        // checks report too.
        EXPECT_TRUE(handed.has_value());
        return printed;
    }

    // Waits for the first call, then a little longer, so a second one would be seen.
    static bool settled(const std::shared_ptr<Calls>& calls) {
        // The first wait allows up to 30 s for a real CUPS round trip.
        bool called = pump_until([&] { return calls->count > 0; }, std::chrono::seconds(30));
        // The predicate never holds, so this always pumps the full 300 ms; its result is ignored.
        pump_until([] { return false; }, std::chrono::milliseconds(300));
        return called;
    }

    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    com_ptr<ICoreWebView2Controller> controller_;
    // Set from the web-process-terminated handler in BackToBackPrintsOnOneViewBothPrint; as a
    // member, its address stays valid for the whole test.
    bool web_process_ended_ = false;
};

TEST_F(WebKitPrintTest, CompletionStatusFollowsWhatWebKitReports) {
    struct Case {
        const char* printer;
        COREWEBVIEW2_PRINT_STATUS status;
    } cases[] = {
        {queue, COREWEBVIEW2_PRINT_STATUS_SUCCEEDED},
        {"no-such-queue", COREWEBVIEW2_PRINT_STATUS_PRINTER_UNAVAILABLE},
        {"wk-PDF", COREWEBVIEW2_PRINT_STATUS_PRINTER_UNAVAILABLE},  // matched exactly
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printer);
        auto calls = std::make_shared<Calls>();
        // Each case uses fresh Calls, so counts and statuses from earlier cases cannot leak into
        // its checks.
        ASSERT_EQ(print({c.printer}, calls), S_OK);
        ASSERT_TRUE(settled(calls));
        EXPECT_EQ(calls->count, 1);
        EXPECT_FALSE(calls->inside_print);
        EXPECT_EQ(calls->error_code, S_OK);
        EXPECT_EQ(calls->status, c.status);
        EXPECT_TRUE(calls->released);
    }
}

// The two prints ask for different queues, so swapped statuses between the handlers would fail the
// status checks.
TEST_F(WebKitPrintTest, TwoPrintsAtOnceEachReportOnce) {
    auto first = std::make_shared<Calls>();
    auto second = std::make_shared<Calls>();
    ASSERT_EQ(print({queue}, first), S_OK);
    ASSERT_EQ(print({"no-such-queue"}, second), S_OK);
    ASSERT_TRUE(settled(first));
    ASSERT_TRUE(settled(second));
    EXPECT_EQ(first->count, 1);
    EXPECT_EQ(first->status, COREWEBVIEW2_PRINT_STATUS_SUCCEEDED);
    EXPECT_EQ(second->count, 1);
    EXPECT_EQ(second->status, COREWEBVIEW2_PRINT_STATUS_PRINTER_UNAVAILABLE);
}

// The second waits for the first: two print operations at once crash the view's web process.
TEST_F(WebKitPrintTest, BackToBackPrintsOnOneViewBothPrint) {
    // The handler writes into web_process_ended_, so a crash of the web process during either
    // print is recorded.
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer ended) {
                         *static_cast<bool*>(ended) = true;
                     }),
                     &web_process_ended_);
    auto first = std::make_shared<Calls>();
    auto second = std::make_shared<Calls>();
    ASSERT_EQ(print({queue}, first), S_OK);
    // Asked for before the first has completed, so this print waits its turn behind it.
    ASSERT_EQ(print({queue}, second), S_OK);
    ASSERT_TRUE(settled(first));
    ASSERT_TRUE(settled(second));
    EXPECT_FALSE(web_process_ended_);
    for (const auto& calls : {first, second}) {
        EXPECT_EQ(calls->count, 1);
        EXPECT_FALSE(calls->inside_print);
        EXPECT_EQ(calls->error_code, S_OK);
        EXPECT_EQ(calls->status, COREWEBVIEW2_PRINT_STATUS_SUCCEEDED);
        EXPECT_TRUE(calls->released);
    }
}

TEST_F(WebKitPrintTest, PrintStillWaitingWhenItsViewIsDestroyedEndsAsOtherErrorOnce) {
    auto running = std::make_shared<Calls>();
    auto waiting = std::make_shared<Calls>();
    ASSERT_EQ(print({queue}, running), S_OK);
    ASSERT_EQ(print({queue}, waiting), S_OK);
    // GLib sets view to null when the view is finalized, so a non-null value after settling means
    // something still holds a reference to it.
    gpointer view = view_;
    g_object_add_weak_pointer(G_OBJECT(view), &view);
    destroy_view();
    // && short-circuits: the waiting print is only waited for once the running one has settled.
    const bool both = settled(running) && settled(waiting);
    EXPECT_EQ(view, nullptr) << "the prints keep the view alive";
    // The weak pointer is removed while view is still alive, so GLib never writes to this stack
    // variable after the test returns.
    if (view) g_object_remove_weak_pointer(G_OBJECT(view), &view);
    ASSERT_TRUE(both);
    for (const auto& calls : {running, waiting}) {
        EXPECT_EQ(calls->count, 1);
        EXPECT_FALSE(calls->inside_print);
        EXPECT_EQ(calls->status, COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR);
        EXPECT_TRUE(calls->released);
    }
}

// Its caller stopped waiting (its limit passed) before its turn came: it never starts, and its
// handler hears once all the same. A print whose caller stops waiting while it runs goes on; then
// those asked for before that never start either, and those asked for after it do.
TEST_F(WebKitPrintTest, WaitingPrintNobodyWaitsForAnyMoreNeverStarts) {
    // The same sequence runs twice: first with the running print still awaited, then with its
    // caller no longer waiting for it.
    for (const bool running_outruns : {false, true}) {
        SCOPED_TRACE(running_outruns ? "the running print outruns its caller" : "the running print is still awaited");
        // The daemon keeps jobs from earlier cases and tests, so only the difference from this
        // baseline is checked.
        const int before = jobs_in(null_queue);
        auto running = std::make_shared<Calls>();
        auto given_up = std::make_shared<Calls>();
        auto wanted = std::make_shared<Calls>();
        auto later = std::make_shared<Calls>();
        // All three prints are asked for before any awaited flag changes; running is first, so the
        // other two wait behind it.
        for (const auto& calls : {running, given_up, wanted}) ASSERT_EQ(print({null_queue}, calls), S_OK);
        // Flipped only after the prints were asked for; the handlers give these answers the next
        // time the print road asks.
        running->awaited = !running_outruns;
        given_up->awaited = false;
        // In the outrun case, later is asked for after running stopped being awaited.
        ASSERT_EQ(print({null_queue}, later), S_OK);
        for (const auto& calls : {running, given_up, wanted, later}) ASSERT_TRUE(settled(calls));
        for (const auto& calls : {running, given_up, wanted, later}) {
            EXPECT_EQ(calls->count, 1);
            EXPECT_FALSE(calls->inside_print);
            EXPECT_TRUE(calls->released);
        }
        EXPECT_EQ(running->status, COREWEBVIEW2_PRINT_STATUS_SUCCEEDED);
        EXPECT_EQ(given_up->error_code, E_ABORT);
        EXPECT_EQ(given_up->status, COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR);
        if (running_outruns) {
            EXPECT_EQ(wanted->error_code, E_ABORT);
            EXPECT_EQ(wanted->status, COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR);
        } else {
            EXPECT_EQ(wanted->status, COREWEBVIEW2_PRINT_STATUS_SUCCEEDED);
        }
        EXPECT_EQ(later->status, COREWEBVIEW2_PRINT_STATUS_SUCCEEDED);
        // Awaited case: running, wanted and later print, so 3 jobs; given_up never starts. Outrun
        // case: wanted was asked for before the outrun and never starts either, leaving running
        // and later, so 2.
        EXPECT_EQ(jobs_in(null_queue) - before, running_outruns ? 2 : 3);
    }
}

// What the view did, as its signals tell.
struct Seen {
    // Each += adds a bool, so a counter grows by 1 only for its matching event.
    int started = 0, committed = 0, finished = 0;
    bool process_ended = false;
    std::string uri;

    // All three handlers take seen as their data, so g_signal_handlers_disconnect_by_data(view,
    // seen) removes them together. The caller must do that before seen goes out of scope.
    static void connect(WebKitWebView* view, Seen* seen) {
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                             auto* seen = static_cast<Seen*>(data);
                             seen->started += event == WEBKIT_LOAD_STARTED;
                             seen->committed += event == WEBKIT_LOAD_COMMITTED;
                             seen->finished += event == WEBKIT_LOAD_FINISHED;
                         }),
                         seen);
        g_signal_connect(view, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                             static_cast<Seen*>(data)->process_ended = true;
                         }),
                         seen);
        g_signal_connect(view, "notify::uri", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer data) {
                             const char* uri = webkit_web_view_get_uri(view);
                             // A null URI becomes an empty string, so the ends_with checks in the
                             // cases always have a string to look at.
                             static_cast<Seen*>(data)->uri = uri ? uri : "";
                         }),
                         seen);
    }
};

// Yields 0 when the pid file is missing or holds no number, because the failed extraction leaves
// or writes 0; callers reject that with ASSERT_GT.
pid_t cupsd_pid() {
    std::ifstream in(std::filesystem::path(varnix::wkprint::env("VARNIX_CUPSD_DIR")) / "cupsd.pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// Serves the later: scheme. The g_strdup copy is released by g_free once the stream is done with
// it; -1 marks the data as NUL-terminated and the response length as unknown.
void serve_later_page(WebKitURISchemeRequest* request, gpointer) {
    auto* stream = g_memory_input_stream_new_from_data(g_strdup("<p>Later page</p>"), -1, g_free);
    webkit_uri_scheme_request_finish(request, stream, -1, "text/html");
    g_object_unref(stream);
}

// The prints waiting their turn belong to the document that asked for them: once the view
// leaves it they never start, and each ends as failed. The one running goes on. A same-document
// navigation, or one that never commits, keeps the document and its prints. The running print
// is held in the daemon (stopped) until the view has done what the case does.
TEST_F(WebKitPrintTest, PrintsWaitingTheirTurnEndWithTheirDocument) {
    webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "later", &serve_later_page, nullptr,
                                           nullptr);
    // Builds a change step that runs a script in the page without waiting for its result.
    auto script = [](const char* source) {
        return [source](WebKitWebView* view) {
            webkit_web_view_evaluate_javascript(view, source, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        };
    };
    struct Case {
        const char* what;
        std::function<void(WebKitWebView*)> change;
        std::function<bool(const Seen&)> done;
        bool leaves;
        bool running_prints = true;  // else WebKit may lose it, and reports it printed all the same
    } cases[] = {
        {"the page goes to another address", script("location.href = 'later://page/'"),
         [](const Seen& s) { return s.committed > 0; }, true},
        {"another document is loaded",
         [](WebKitWebView* view) { webkit_web_view_load_html(view, "<p>Later page</p>", "http://127.0.0.1/later"); },
         [](const Seen& s) { return s.committed > 0; }, true},
        {"the view reloads", [](WebKitWebView* view) { webkit_web_view_reload(view); },
         [](const Seen& s) { return s.committed > 0; }, true},
        {"the web process ends", [](WebKitWebView* view) { webkit_web_view_terminate_web_process(view); },
         [](const Seen& s) { return s.process_ended; }, true, false},
        // WebKit refuses it once it has started.
        {"a navigation starts and is refused", script("location.href = 'data:text/html,<p>refused</p>'"),
         [](const Seen& s) { return s.started > 0 && s.finished > 0; }, false},
        {"the fragment changes", script("location.hash = '#further'"),
         [](const Seen& s) { return s.uri.ends_with("#further"); }, false},
        {"the page pushes a history entry", script("history.pushState(null, '', '/further')"),
         [](const Seen& s) { return s.uri.ends_with("/further"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The page is loaded again for each case, because the previous case may have navigated
        // away or ended the web process.
        ASSERT_TRUE(load("<p>Silent print check</p>"));
        Seen seen;
        Seen::connect(view_, &seen);
        const int before = jobs_in(null_queue);
        const pid_t daemon = cupsd_pid();
        ASSERT_GT(daemon, 0);

        auto running = std::make_shared<Calls>();
        const std::shared_ptr<Calls> waiting[] = {std::make_shared<Calls>(), std::make_shared<Calls>()};
        ASSERT_EQ(print({null_queue}, running), S_OK);  // has found its printer when this returns
        // Freezing the daemon keeps the running print from finishing, so the two later prints are
        // still waiting their turn while the case's change happens.
        ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
        for (const auto& calls : waiting) ASSERT_EQ(print({null_queue}, calls), S_OK);
        c.change(view_);
        // The result is kept, but the daemon is resumed before the assert, so a failed wait never
        // leaves cupsd stopped for later cases and tests.
        const bool done = pump_until([&] { return c.done(seen); });
        ASSERT_EQ(::kill(daemon, SIGCONT), 0);
        ASSERT_TRUE(done);

        ASSERT_TRUE(settled(running));
        for (const auto& calls : waiting) ASSERT_TRUE(settled(calls));
        EXPECT_EQ(running->count, 1);
        if (c.running_prints) {
            EXPECT_EQ(running->status, COREWEBVIEW2_PRINT_STATUS_SUCCEEDED);
        }
        for (const auto& calls : waiting) {
            EXPECT_EQ(calls->count, 1);
            EXPECT_FALSE(calls->inside_print);
            EXPECT_TRUE(calls->released);
            if (c.leaves) {
                EXPECT_EQ(calls->error_code, E_ABORT);
                EXPECT_EQ(calls->status, COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR);
            } else {
                EXPECT_EQ(calls->error_code, S_OK);
                EXPECT_EQ(calls->status, COREWEBVIEW2_PRINT_STATUS_SUCCEEDED);
            }
        }
        const int jobs = jobs_in(null_queue) - before;
        if (c.running_prints) {
            // A leaving case prints only the running job, so 1; a staying case prints it plus both
            // waiting prints, so 3.
            EXPECT_EQ(jobs, c.leaves ? 1 : 3);
        } else {
            // When the web process ends, the running job may be lost, so at most 1 job is
            // expected.
            EXPECT_LE(jobs, 1);
        }
        // The handlers hold the address of seen, which goes out of scope at the end of this
        // iteration.
        g_signal_handlers_disconnect_by_data(view_, &seen);
    }
}

// Once the running print has outrun its caller, the prints asked for before that never start;
// those its document took with it are gone, and a print the next document asks for is not
// counted among them.
TEST_F(WebKitPrintTest, APrintOfTheNextDocumentIsNotCountedAmongThoseBeforeAnOutrun) {
    ASSERT_TRUE(load("<p>Silent print check</p>"));
    Seen seen;
    Seen::connect(view_, &seen);
    const int before = jobs_in(null_queue);
    const pid_t daemon = cupsd_pid();
    ASSERT_GT(daemon, 0);
    auto running = std::make_shared<Calls>();
    auto first = std::make_shared<Calls>();
    auto second = std::make_shared<Calls>();
    auto next_page = std::make_shared<Calls>();
    // Order matters below: first is asked for before the outrun and second after it, and both
    // belong to the page that the load then replaces.
    ASSERT_EQ(print({null_queue}, running), S_OK);  // has found its printer when this returns
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    ASSERT_EQ(print({null_queue}, first), S_OK);
    // From here on, the handler tells the print road that nobody waits for the running print.
    running->awaited = false;  // its limit passed while it printed
    ASSERT_EQ(print({null_queue}, second), S_OK);
    webkit_web_view_load_html(view_, "<p>Later page</p>", "http://127.0.0.1/later");
    const bool committed = pump_until([&] { return seen.committed > 0; });
    // next_page is asked for only once the later document has committed, so it belongs to that
    // document. If the commit never came, the assert after SIGCONT fails.
    if (committed) {
        EXPECT_EQ(print({null_queue}, next_page), S_OK);
    }
    ASSERT_EQ(::kill(daemon, SIGCONT), 0);
    ASSERT_TRUE(committed);
    for (const auto& calls : {running, first, second, next_page}) {
        ASSERT_TRUE(settled(calls));
        EXPECT_EQ(calls->count, 1);
    }
    for (const auto& calls : {first, second}) EXPECT_EQ(calls->error_code, E_ABORT);
    EXPECT_EQ(next_page->error_code, S_OK);
    EXPECT_EQ(next_page->status, COREWEBVIEW2_PRINT_STATUS_SUCCEEDED);
    // Trace: running and next_page reach the queue; first and second never start, so 2.
    EXPECT_EQ(jobs_in(null_queue) - before, 2);
    g_signal_handlers_disconnect_by_data(view_, &seen);
}

// WebKit reports such a print as finished without failure, though nothing reached the queue.
TEST_F(WebKitPrintTest, ViewDestroyedWhilePrintingEndsAsOtherError) {
    auto calls = std::make_shared<Calls>();
    ASSERT_EQ(print({queue}, calls), S_OK);
    // The view is destroyed right after Print has returned, while the print is still under way.
    destroy_view();
    ASSERT_TRUE(settled(calls));
    EXPECT_EQ(calls->count, 1);
    EXPECT_FALSE(calls->inside_print);
    EXPECT_EQ(calls->status, COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR);
    EXPECT_TRUE(calls->released);
}

TEST_F(WebKitPrintTest, ControllerKeptBeyondItsViewFailsWithoutReachingIt) {
    auto first = std::make_shared<Calls>();
    ASSERT_EQ(print({queue}, first), S_OK);
    ASSERT_TRUE(settled(first));
    destroy_view();

    com_ptr<ICoreWebView2> core;
    // This first call discards any error info left by earlier calls, so the later call reads only
    // this failure's message.
    take_error_info();
    EXPECT_TRUE(failed(controller_->get_CoreWebView2(core.put())));
    EXPECT_FALSE(core);
    EXPECT_EQ(take_error_info(), "the web view has been destroyed");
    // Released here rather than when the fixture ends.
    controller_.reset();
}

TEST_F(WebKitPrintTest, BackgroundsFollowTheSettingsOnlyWhenSet) {
    struct Case {
        bool before;
        std::optional<bool> put;
        bool after;
    } cases[] = {{true, false, false}, {false, true, true}, {false, std::nullopt, false}, {true, std::nullopt, true}};
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " " + (c.put ? std::to_string(*c.put) : "unset"));
        webkit_settings_set_print_backgrounds(settings, c.before);
        auto calls = std::make_shared<Calls>();
        ASSERT_EQ(print({queue, c.put}, calls), S_OK);
        // Checked as soon as print() returns, before any completion: the value has already been
        // applied to the view's WebKitSettings by then.
        EXPECT_EQ(webkit_settings_get_print_backgrounds(settings) != FALSE, c.after);
        // Waiting here keeps this print from overlapping the next case's print.
        ASSERT_TRUE(settled(calls));
    }
}

TEST_F(WebKitPrintTest, PrintSettingsRefuseBadNames) {
    auto handed = webkit::run_with_webview(view_, [&](ICoreWebView2Controller*, ICoreWebView2Environment* environment) {
        com_ptr<ICoreWebView2Environment6> environment6;
        com_ptr<ICoreWebView2PrintSettings> settings;
        com_ptr<ICoreWebView2PrintSettings2> named;
        ASSERT_EQ(com_ptr<ICoreWebView2Environment>::copy(environment).query(environment6), S_OK);
        ASSERT_EQ(environment6->CreatePrintSettings(settings.put()), S_OK);
        ASSERT_EQ(settings.query(named), S_OK);
        // A high surrogate with no low surrogate after it is not valid UTF-16, so the name is
        // refused with E_INVALIDARG.
        const char16_t lone_surrogate[] = {u'q', 0xD800, 0};
        EXPECT_EQ(named->put_PrinterName(lone_surrogate), E_INVALIDARG);
        EXPECT_EQ(named->put_PrinterName(nullptr), E_POINTER);
    });
    EXPECT_TRUE(handed.has_value());
    // With no view, the callback is not run and the result converts to false.
    EXPECT_FALSE(webkit::run_with_webview(nullptr, [](ICoreWebView2Controller*, ICoreWebView2Environment*) {}));
}

}  // namespace
