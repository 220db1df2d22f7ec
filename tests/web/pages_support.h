#pragma once

// The program's pages in a real application on the GTK backend under Xvfb: one application per
// test binary, built from the real context, whose command handler stands in for the dispatcher.
// It records every call in arrival order and answers as the running test scripts it.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "tests/trellis/gtk/gtk_test_support.h"
#include "trellis/core/app.h"
#include "trellis/core/window.h"
#include "trellis/gtk/handles.h"

namespace varnix::pages_testing {

using nlohmann::json;

struct Call {
    std::string command;
    json args;
    std::string window;
    trellis::Responder responder;  // still pending when the script left it for the test
};

// Every admitted call, in arrival order. Calls are kept in a deque so that a test may hold on to
// one while more arrive.
struct Recorder {
    std::deque<Call> calls;
    // Sees each call but "fence" as it arrives; what it leaves unanswered stays pending. A fence
    // is answered at once: once its answer has reached the page, so has every answer before it.
    std::function<void(Call&)> script;

    // Drops the calls (a pending one is rejected) and the script.
    void reset();
    std::vector<std::string> commands() const;
    // Waits until count calls have arrived.
    ::testing::AssertionResult wait_for(std::size_t count);
};

// Answers every call of command at once: resolved with value, or rejected with it.
std::function<void(Call&)> answer(std::string command, json value, bool ok = true);

struct PagesApp {
    Recorder recorder;
    std::unique_ptr<trellis::App> app;

    // Builds and starts the application; extra pages (asset key -> body) are served at the local
    // origin beside the real asset table, which keeps serving the program's own files.
    static std::unique_ptr<PagesApp> start(std::map<std::string, std::string, std::less<>> extra_pages = {});
    ~PagesApp();
    trellis::AppHandle handle() const { return app->handle(); }
};

// The pages of tests/web/pages_fixtures, keyed by "/" and their file names.
std::map<std::string, std::string, std::less<>> fixture_pages();

using trellis::gtk::testing::pump_until;

// The web view of the open window with this title.
WebKitWebView* web_view_titled(std::string_view title);

// A window of the application and its web view.
struct PageWindow {
    std::optional<trellis::Window> window;
    WebKitWebView* view = nullptr;

    // Gives the builder the title, builds the window and finds its web view by that title.
    ::testing::AssertionResult build(trellis::WindowBuilder builder, const std::string& title);
};

// Navigates to the local page and waits until it has loaded.
::testing::AssertionResult load(const trellis::Window& window, WebKitWebView* view, std::string_view page);

// Runs body as an async function in the page and returns its value; a throw or a timeout fails
// the test and gives null.
json page_json(WebKitWebView* view, std::string_view body);

// Counts the view's print signals and keeps them from opening the print dialog.
class PrintSignals {
public:
    explicit PrintSignals(WebKitWebView* view);
    ~PrintSignals();
    PrintSignals(const PrintSignals&) = delete;
    PrintSignals& operator=(const PrintSignals&) = delete;
    int count() const { return count_; }

private:
    trellis::gtk::gobject_ptr<WebKitWebView> view_;
    gulong handler_ = 0;
    int count_ = 0;
};

}  // namespace varnix::pages_testing
