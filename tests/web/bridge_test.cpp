// The page print bridge as the main window runs it: store-like pages at the local origin in a
// real application, print_role answered by a scripted command handler.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "context/app_context.h"
#include "tests/web/pages_support.h"
#include "trellis/core/local_origin.h"

using namespace varnix::pages_testing;

namespace {

// Suite-wide state shared by every test: Environment creates it once before the first test and
// destroys it after the last, and the Bridge fixture only reads it.
std::unique_ptr<PagesApp> pages;
PageWindow main_window;
std::unique_ptr<PrintSignals> main_prints;

// An absent asset yields an empty string, which Environment::SetUp rejects before any window is
// built.
std::string bridge_text() { return varnix::embedded_assets().get("/bridge.js").value_or(""); }

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        pages = PagesApp::start(fixture_pages());
        ASSERT_NE(pages, nullptr);
        ASSERT_NE(bridge_text(), "");
        // The bridge goes in as an initialization script, so it is already installed when the
        // page's own scripts run.
        ASSERT_TRUE(main_window.build(
            trellis::WindowBuilder(pages->handle(), "main", trellis::WindowUrl::app("store.html")).initialization_script(bridge_text()),
            "Varnix"));
        // Attached to the main view, this counts the web view's own print requests;
        // Bridge::TearDown compares that count against the baseline taken in SetUp.
        main_prints = std::make_unique<PrintSignals>(main_window.view);
    }
    // Teardown runs in reverse order of construction: the print watcher goes before the view it
    // observes, and the window goes before the application that owns it.
    void TearDown() override {
        main_prints.reset();
        main_window = {};
        pages.reset();
    }
};

// Registering at static initialization makes gtest run Environment::SetUp once, before any TEST_F
// body.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts with an empty command log and a fresh print baseline, so its
        // expectations never see another test's calls.
        recorder().reset();
        prints_before_ = main_prints->count();
    }
    // The bridge never lets the main window's page reach the web view's own print.
    void TearDown() override { EXPECT_EQ(main_prints->count(), prints_before_) << "the print dialog was asked for"; }

    static Recorder& recorder() { return pages->recorder; }
    static ::testing::AssertionResult open(const std::string& page) { return load(*main_window.window, main_window.view, page); }

    int prints_before_ = 0;
};

// Cases for the same page sit next to each other, so the page loads once and a script's meta
// changes stay in place for that page's cases. The expected roles show the rules: a missing or
// empty meta gives "documents", and with two metas the first wins.
TEST_F(Bridge, WindowPrintTakesTheRoleOfTheFirstRoleMetaAtTheMomentOfTheCall) {
    struct Case {
        const char* page;
        const char* before;  // what the page's script does first, once loaded
        const char* role;
    };
    const Case cases[] = {
        {"store.html", "", "documents"},
        {"store.html",
         "const m = document.createElement('meta'); m.name = 'varnix-print-role'; m.content = 'labels'; "
         "document.head.appendChild(m);",
         "labels"},
        {"labels.html", "", "labels"},
        {"labels.html", "document.querySelector('meta[name=varnix-print-role]').content = 'receipts';", "receipts"},
        {"empty-role.html", "", "documents"},
        {"two-roles.html", "", "receipts"},
    };
    std::string shown;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.page) + ": " + c.before);
        if (shown != c.page) {
            ASSERT_TRUE(open(c.page));
            shown = c.page;
        }
        recorder().reset();
        // Answers print_role with null so the call completes; the recorder was reset just above,
        // so this answer applies to this case only.
        recorder().script = answer("print_role", nullptr);
        EXPECT_EQ(page_json(main_window.view, std::string(c.before) + " return window.print();"), nullptr);
        // window.print() returns before the command arrives, so the test waits for the recorder
        // instead of the page.
        ASSERT_TRUE(recorder().wait_for(1));
        ASSERT_THAT(recorder().commands(), ::testing::ElementsAre("print_role"));
        EXPECT_EQ(recorder().calls[0].args, json({{"role", c.role}}));
        EXPECT_EQ(recorder().calls[0].window, "main");
    }
}

// No answer is scripted here, so both responders stay pending while the two print() calls have
// already returned.
TEST_F(Bridge, WindowPrintReturnsAtOnceAndEachCallPrintsOnItsOwn) {
    ASSERT_TRUE(open("labels.html"));
    // Unanswered: neither call waits for a print, nor for the other.
    EXPECT_EQ(page_json(main_window.view, "return [window.print(), window.print()];"), json({nullptr, nullptr}));
    ASSERT_TRUE(recorder().wait_for(2));
    ASSERT_THAT(recorder().commands(), ::testing::ElementsAre("print_role", "print_role"));
    for (auto& call : recorder().calls) {
        EXPECT_EQ(call.args, json({{"role", "labels"}}));
        EXPECT_TRUE(call.responder.pending());
    }
    // A failed print is the page's unhandled rejection, nothing more.
    recorder().calls[0].responder.reject("print did not complete (status 3)");
    recorder().calls[1].responder.resolve(nullptr);
    // The 'fence' round trip makes sure the page has handled both settlements before the test
    // ends; the rejected promise must not break the later script.
    EXPECT_EQ(page_json(main_window.view, "return await __TRELLIS__.invoke('fence');"), nullptr);
}

TEST_F(Bridge, VarnixPrintInvokesPrintRoleAndSettlesWithItsAnswer) {
    ASSERT_TRUE(open("store.html"));
    // A pageScriptSaw of "object" shows the bridge's globals existed when the page's own script
    // ran.
    EXPECT_EQ(page_json(main_window.view, R"(return { desktop: __VARNIX__.desktop, members: Object.keys(__VARNIX__),
                                               print: typeof __VARNIX__.print, at_page_script: window.pageScriptSaw };)"),
              json({{"desktop", true}, {"members", {"desktop", "print"}}, {"print", "function"}, {"at_page_script", "object"}}));

    struct Case {
        const char* call;
        const char* role;
        bool ok;
        json answer;
    };
    // An empty string and null fall back to "documents"; any other string goes to print_role
    // unchanged, and print_role alone decides whether it fails.
    const Case cases[] = {
        {"__VARNIX__.print()", "documents", true, nullptr},
        {"__VARNIX__.print('')", "documents", true, nullptr},
        {"__VARNIX__.print(null)", "documents", true, nullptr},
        {"__VARNIX__.print('receipts')", "receipts", true, nullptr},
        {"__VARNIX__.print('labels')", "labels", false, "no printer mapped for labels"},
        // The bridge judges no role; print_role does.
        {"__VARNIX__.print('invoices')", "invoices", false, "unknown role: invoices"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        recorder().reset();
        recorder().script = answer("print_role", c.answer, c.ok);
        // The then-handlers turn both a resolve and a reject into an {ok, v} object, so a rejected
        // print still returns a value to page_json instead of throwing.
        json settled = page_json(main_window.view, std::string("return await ") + c.call +
                                                ".then(v => ({ ok: true, v }), e => ({ ok: false, v: e }));");
        EXPECT_EQ(settled, json({{"ok", c.ok}, {"v", c.answer}}));
        ASSERT_THAT(recorder().commands(), ::testing::ElementsAre("print_role"));
        EXPECT_EQ(recorder().calls[0].args, json({{"role", c.role}}));
    }

    // The promise settles with the print's own answer, not before it.
    recorder().reset();
    // Nothing is scripted after the reset, so this print_role call stays pending until the test
    // answers it below.
    page_json(main_window.view, R"(window.settled = 'pending';
        __VARNIX__.print('receipts').then(v => { window.settled = v; }); return null;)");
    ASSERT_TRUE(recorder().wait_for(1));
    // After a full fence round trip the promise is still unsettled, which shows it waits for the
    // print's own answer.
    EXPECT_EQ(page_json(main_window.view, "await __TRELLIS__.invoke('fence'); return window.settled;"), "pending");
    recorder().calls[0].responder.resolve(nullptr);
    // Polls every 10 ms, up to 500 times (about 5 s), for the resolution to reach the page.
    EXPECT_EQ(page_json(main_window.view, R"(
        for (let i = 0; i < 500 && window.settled === 'pending'; i++) await new Promise(r => setTimeout(r, 10));
        return window.settled;)"), nullptr);
}

TEST_F(Bridge, APageThatReplacesTheGlobalsChangesOnlyWhatItsOwnObjectDoes) {
    ASSERT_TRUE(open("empty-role.html"));
    recorder().script = answer("print_role", nullptr);
    json out = page_json(main_window.view, R"(
        const api = window.__TRELLIS__;
        // The bridge keeps the invoke it took at start: a new page API object redirects nothing.
        window.__TRELLIS__ = Object.freeze({ invoke: () => Promise.resolve('forged') });
        const kept = await __VARNIX__.print('receipts');
        // window.print() looks __VARNIX__ up at each call.
        const seen = [];
        window.__VARNIX__ = { desktop: true, print: role => { seen.push(role); } };
        const returned = window.print();
        await api.invoke('fence');
        return { kept, seen, returned: returned === undefined };)");
    EXPECT_EQ(out, json({{"kept", nullptr}, {"seen", {"documents"}}, {"returned", true}}));
    // The forged invoke sends nothing, so only the kept print_role and the fence reach the
    // recorder. The replacement print saw "documents" because empty-role.html has an empty role
    // meta.
    ASSERT_THAT(recorder().commands(), ::testing::ElementsAre("print_role", "fence"));
    EXPECT_EQ(recorder().calls[0].args, json({{"role", "receipts"}}));
}

TEST_F(Bridge, ChildFramesKeepTheWebViewsOwnPrint) {
    ASSERT_TRUE(open("framed.html"));
    // Local documents are opaque origins to each other: the frame answers for itself.
    const std::string ask = R"(
        for (let i = 0; i < 500 && !window.frameLoaded; i++) await new Promise(r => setTimeout(r, 10));
        const report = new Promise(r => window.addEventListener('message', e => r(e.data), { once: true }));
        document.querySelector('iframe').contentWindow.postMessage(WHAT, '*');
        return await report;)";
    // Puts the message literal in place of the placeholder; 4 is the length of "WHAT".
    auto report = [&](const char* what) {
        std::string body = ask;
        body.replace(body.find("WHAT"), 4, what);
        return page_json(main_window.view, body);
    };
    // The frame reports no bridge globals and a native print, so it has neither the bridge nor the
    // page API.
    const json untouched = {{"saw", "undefined"}, {"varnix", "undefined"}, {"api", "undefined"}, {"native", true}};
    EXPECT_EQ(report("'look'"), untouched);
    EXPECT_EQ(main_prints->count(), prints_before_);

    // Asking the frame to print reaches the web view's own print, which raises the count by
    // exactly one.
    EXPECT_EQ(report("'print'"), untouched);
    EXPECT_EQ(main_prints->count(), prints_before_ + 1);
    page_json(main_window.view, "return await __TRELLIS__.invoke('fence');");
    // The fence is the only command, so the frame's print never went through print_role.
    EXPECT_THAT(recorder().commands(), ::testing::ElementsAre("fence"));
    // Raising the baseline lets the TearDown check accept this one deliberate native print.
    prints_before_ += 1;  // the frame's own print, asked for on purpose
}

// The framework runs no page API scripts in a window it was not asked to: the backend's window
// with the bridge alone is such a page, where __TRELLIS__ is absent.
TEST_F(Bridge, WithoutThePageApiObjectTheBridgeChangesNothing) {
    // This window is built directly on the backend with the bridge as its only init script, so no
    // page API is set up and any page call lands in calls.
    std::vector<std::string> calls;
    trellis::WindowOptions options;
    options.label = "plain";
    options.url = trellis::local_url("store.html");
    options.title = "plain browser";
    options.init_scripts = {bridge_text()};
    trellis::WindowEvents events;
    events.page_call = [&](trellis::PageCall call) { calls.push_back(call.command); };
    auto plain = pages->app->backend().create_window(std::move(options), std::move(events));
    ASSERT_TRUE(plain.has_value()) << plain.error();
    WebKitWebView* view = nullptr;
    // Waits until the window titled "plain browser" exists and has finished loading, so page_json
    // runs against the loaded store page.
    ASSERT_TRUE(pump_until([&] {
        view = web_view_titled("plain browser");
        return view && !webkit_web_view_is_loading(view) && webkit_web_view_get_estimated_load_progress(view) >= 1.0;
    }));
    PrintSignals prints(view);
    // A native function's source text reads "[native code]"; the bridge's does not.
    json page = page_json(view, R"(
        return { api: typeof window.__TRELLIS__, varnix: typeof window.__VARNIX__, saw: window.pageScriptSaw,
                 print: Function.prototype.toString.call(window.print).includes('[native code]') };)");
    EXPECT_EQ(page, json({{"api", "undefined"}, {"varnix", "undefined"}, {"saw", "undefined"}, {"print", true}}));
    page_json(view, "window.print(); return null;");
    // The native print has to be requested within 5 s, and neither this window's handler nor the
    // shared recorder may see a command.
    EXPECT_TRUE(pump_until([&] { return prints.count() == 1; }, std::chrono::seconds(5)));
    EXPECT_THAT(calls, ::testing::IsEmpty());
    EXPECT_THAT(recorder().commands(), ::testing::IsEmpty());
}

}  // namespace
