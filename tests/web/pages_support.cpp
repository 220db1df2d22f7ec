/*
 * Starts the program's real application with a command handler that appends each call to the
 * Recorder, answers "fence" at once and hands every other call to the test's script. When extra
 * pages are given, they are served only for keys the real asset table lacks. Window and page
 * helpers poll with pump_until: a window's web view is found by its title, a load waits on the
 * view's URI and load state, and page_json runs a script and waits for its JSON. PagesApp::start
 * must come before any window is built, and its destructor clears the recorder before the
 * application goes.
 */
#include "tests/web/pages_support.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <glib.h>
#include <gtk/gtk.h>

#include "context/app_context.h"
#include "trellis/core/local_origin.h"
#include "trellis/gtk/handles.h"
#include "trellis/url/url.h"

namespace varnix::pages_testing {

namespace {

using namespace std::chrono_literals;

// The real table first, so a fixture can never stand in for one of the program's own files.
class WithExtraPages final : public trellis::AssetProvider {
public:
    WithExtraPages(std::unique_ptr<trellis::AssetProvider> real, std::map<std::string, std::string, std::less<>> extra)
        : real_(std::move(real)), extra_(std::move(extra)) {}

    void setup(trellis::AppHandle& app) override { real_->setup(app); }
    // The real table is asked first, so an extra page under the same key as one of the program's
    // files is never served.
    std::optional<std::string> get(std::string_view key) const override {
        if (auto own = real_->get(key)) return own;
        auto it = extra_.find(key);
        if (it == extra_.end()) return std::nullopt;
        return it->second;
    }
    // Listing and policy hashes come from the real table alone, so extra pages are never listed
    // and get no hashes of their own here.
    void iterate(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& fn) const override {
        real_->iterate(fn);
    }
    std::vector<trellis::PolicyHash> hashes_for_page(std::string_view key) const override {
        return real_->hashes_for_page(key);
    }

private:
    std::unique_ptr<trellis::AssetProvider> real_;
    std::map<std::string, std::string, std::less<>> extra_;
};

}  // namespace

void Recorder::reset() {
    script = nullptr;
    calls.clear();
}

std::vector<std::string> Recorder::commands() const {
    std::vector<std::string> names;
    for (const auto& call : calls) names.push_back(call.command);
    return names;
}

::testing::AssertionResult Recorder::wait_for(std::size_t count) {
    // The count includes fences and is counted from the last reset: after a reset, wait_for(3)
    // succeeds once the third call of any command has arrived.
    if (pump_until([&] { return calls.size() >= count; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waited for " << count << " calls, " << calls.size() << " came";
}

std::function<void(Call&)> answer(std::string command, json value, bool ok) {
    return [command = std::move(command), value = std::move(value), ok](Call& call) {
        // A call of any other command is left untouched, so it stays pending for the test.
        if (call.command != command) return;
        if (ok) {
            call.responder.resolve(value);
        } else {
            call.responder.reject(value);
        }
    };
}

std::unique_ptr<PagesApp> PagesApp::start(std::map<std::string, std::string, std::less<>> extra_pages) {
    // Nothing these tests do may reach the machine's printers.
    g_setenv("CUPS_SERVER", "/nonexistent/varnix-pages-test-cups.sock", TRUE);
    auto self = std::make_unique<PagesApp>();
    auto context = build_app_context(embedded_assets());
    if (!extra_pages.empty())
        context.assets = std::make_unique<WithExtraPages>(std::move(context.assets), std::move(extra_pages));
    trellis::Builder builder;
    // The handler keeps a raw pointer to the recorder; this holds because the recorder lives in
    // the same PagesApp and the destructor resets the app before the recorder is destroyed.
    builder.invoke_handler([recorder = &self->recorder](trellis::Invoke& invoke) {
        // A body that is not JSON is recorded as null args.
        const auto* args = std::get_if<json>(&invoke.body);
        recorder->calls.push_back(
            Call{invoke.command, args ? *args : json(), invoke.webview.window_label, std::move(invoke.responder)});
        // The reference stays valid while the script runs and later calls arrive, because pushing
        // onto a deque does not move existing elements.
        Call& call = recorder->calls.back();
        // The fence is answered before the script runs, so a script never sees one.
        if (call.command == "fence") {
            call.responder.resolve(nullptr);
        } else if (recorder->script) {
            recorder->script(call);
        }
        return true;
    });
    auto app = builder.build(std::move(context));
    if (!app) {
        // The failure is recorded in the running test; callers must check for the null result.
        ADD_FAILURE() << "the application was not built: " << app.error();
        return nullptr;
    }
    self->app = std::make_unique<trellis::App>(std::move(*app));
    self->app->start();
    return self;
}

PagesApp::~PagesApp() {
    // Pending answers are rejected while their windows can still take them.
    recorder.reset();
    app.reset();
}

std::map<std::string, std::string, std::less<>> fixture_pages() {
    std::map<std::string, std::string, std::less<>> pages;
    // Only the top level of the directory is read; for example, a file "a.html" becomes the key
    // "/a.html".
    for (const auto& entry : std::filesystem::directory_iterator(VARNIX_PAGES_FIXTURES_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        pages["/" + entry.path().filename().string()] = text.str();
    }
    return pages;
}

WebKitWebView* web_view_titled(std::string_view title) {
    WebKitWebView* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    // The scan stops at the first window whose title matches exactly and whose only child is a web
    // view. Freeing the list does not free the windows.
    for (GList* it = toplevels; it && !found; it = it->next) {
        GtkWindow* window = GTK_WINDOW(it->data);
        const char* text = gtk_window_get_title(window);
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
        if (text && title == text && child && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
    }
    g_list_free(toplevels);
    return found;
}

::testing::AssertionResult PageWindow::build(trellis::WindowBuilder builder, const std::string& title) {
    auto built = builder.title(title).build();
    if (!built) return ::testing::AssertionFailure() << title << ": " << built.error();
    window = std::move(*built);
    // The predicate stores the view as a side effect, so it is set once the predicate succeeds.
    if (pump_until([&] { return (view = web_view_titled(title)) != nullptr; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << title << ": no web view shows";
}

::testing::AssertionResult load(const trellis::Window& window, WebKitWebView* view, std::string_view page) {
    const std::string address = trellis::local_url(page);
    auto url = trellis::Url::parse(address);
    if (!url) return ::testing::AssertionFailure() << address << ": " << url.error();
    if (auto moved = window.navigate(*url); !moved) return ::testing::AssertionFailure() << address << ": " << moved.error();
    // All three conditions must hold at once. The URI must equal the local address exactly, so a
    // view that ends up on any other address counts as not loaded.
    bool loaded = pump_until([&] {
        const char* now = webkit_web_view_get_uri(view);
        return now && address == now && !webkit_web_view_is_loading(view) &&
               webkit_web_view_get_estimated_load_progress(view) >= 1.0;
    });
    if (loaded) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << address << " did not load";
}

json page_json(WebKitWebView* view, std::string_view body) {
    using Outcome = std::optional<std::expected<std::string, std::string>>;
    // Shared with the callback, which may come after a timeout.
    auto outcome = std::make_shared<Outcome>();
    std::string text(body);
    webkit_web_view_call_async_javascript_function(
        view, text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // The heap copy of the shared pointer is freed on both return paths, and while it
            // exists it keeps the outcome alive even after page_json has given up.
            std::unique_ptr<std::shared_ptr<Outcome>> held(static_cast<std::shared_ptr<Outcome>*>(data));
            trellis::gtk::gerror_out error;
            auto value = trellis::gtk::adopt(
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
            if (!value) {
                **held = std::unexpected(std::string(error.message()));
                return;
            }
            // If the value cannot be turned into JSON, the text "null" is stored instead.
            trellis::gtk::gchar_ptr json_text(jsc_value_to_json(value.get(), 0));
            **held = std::string(json_text ? json_text.get() : "null");
        },
        new std::shared_ptr<Outcome>(outcome));
    if (!pump_until([&] { return outcome->has_value(); })) {
        ADD_FAILURE() << "timed out:\n" << body;
        return nullptr;
    }
    if (!outcome->value()) {
        ADD_FAILURE() << outcome->value().error() << "\n" << body;
        return nullptr;
    }
    // The text is parsed with nlohmann's parse, which throws if the text is not valid JSON.
    return json::parse(*outcome->value());
}

// The view is retained so that it is still alive when the destructor disconnects the handler.
PrintSignals::PrintSignals(WebKitWebView* view) : view_(trellis::gtk::retain(view)) {
    handler_ = g_signal_connect(view_.get(), "print", G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer self) -> gboolean {
                                    ++static_cast<PrintSignals*>(self)->count_;
                                    // Returning TRUE stops the signal's emission, so later
                                    // handlers, including the default print dialog, do not run.
                                    return TRUE;
                                }),
                                this);
}

PrintSignals::~PrintSignals() { g_signal_handler_disconnect(view_.get(), handler_); }

}  // namespace varnix::pages_testing
