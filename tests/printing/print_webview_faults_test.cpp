// The program on the GTK backend under Xvfb, printing to a private CUPS daemon when things go
// wrong: a page that prints as fast as it can, a burst of prints that outruns the limit, a page
// that queues prints and leaves, and the daemon dying or freezing mid-print.

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "context/app_context.h"
#include "tests/trellis/gtk/gtk_test_support.h"
#include "printing/print_webview.h"
#include "config/config.h"
#include "src/run_app.h"
#include "src/setup_app.h"
#include "trellis/core/window.h"
#include "varnix/build_settings.h"
#include "tests/support/webkit_print_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using trellis::gtk::testing::pump_until;
using trellis::gtk::testing::run_js;
using trellis::gtk::testing::wait_loaded;
using varnix::wkprint::DrivenBackend;

constexpr const char* queue = "faults-documents";
constexpr const char* null_queue = "faults-null";  // its jobs go to /dev/null: only their number counts
constexpr std::size_t count = 20;  // prints a page fires at once

long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string cupsd(const std::string& args) {
    return varnix::wkprint::quoted(varnix::wkprint::env("VARNIX_PRIVATE_CUPSD")) + " " + args;
}

pid_t cupsd_pid() {
    std::ifstream in(std::filesystem::path(varnix::wkprint::env("VARNIX_CUPSD_DIR")) / "cupsd.pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// The daemon up, with the queues, after a test may have killed it.
bool cupsd_ready() {
    return varnix::wkprint::run_command(cupsd("start")) == 0 && varnix::wkprint::add_pdf_queue(queue) &&
           varnix::wkprint::run_command(cupsd(std::string("add-file ") + null_queue + " /dev/null")) == 0;
}

// Jobs the daemon holds for a queue: every one it was given, or those not yet done.
int jobs_in(const char* name, int which = CUPS_WHICHJOBS_ALL) {
    cups_job_t* jobs = nullptr;
    int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, name, 0, which);
    cupsFreeJobs(count, jobs);
    return count;
}

class FaultsPrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cupsd_ready());
        char pattern[] = "/tmp/faults-roaming-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        roaming_ = pattern;
        ::setenv("XDG_CONFIG_HOME", roaming_.c_str(), 1);
        varnix::AppConfig config;
        config.printers.documents = queue;
        ASSERT_TRUE(varnix::save_config(config, roaming_ / varnix::build::app_identifier));
    }
    void TearDown() override { std::filesystem::remove_all(roaming_); }

    // The program with its own start-up hook and commands, driven by drive once the main window
    // shows its page (the settings page: no store is configured), which may print.
    void run_program(const std::function<void(const trellis::AppHandle&, trellis::gtk::WebWindow&)>& drive) {
        std::optional<trellis::AppHandle> app;
        bool drove = false;
        auto builder = varnix::app_builder();
        builder.setup([&](trellis::AppHandle& handle) {
            app = handle;
            return varnix::setup_app(handle);
        });
        auto backend = std::make_unique<DrivenBackend>([&](DrivenBackend& b) {
            ASSERT_TRUE(pump_until([&] { return b.window("main") != nullptr; }));
            ASSERT_TRUE(wait_loaded(*b.window("main")));
            ASSERT_EQ(run_js(*b.window("main"), "typeof window.__VARNIX__"), std::string("\"object\""));
            drove = true;
            drive(*app, *b.window("main"));
        });
        auto context = varnix::build_app_context(varnix::embedded_assets());
        // The update check goes to a closed loopback port, so nothing leaves the machine.
        context.config.plugins["updater"]["endpoints"] = json::array({"https://127.0.0.1:9/varnix/latest.json"});
        auto built = builder.build(std::move(context), std::move(backend));
        ASSERT_TRUE(built) << built.error();
        built->run();
        EXPECT_TRUE(drove);
    }

    std::filesystem::path roaming_;
};

// Runs script in the page and polls the object it leaves in window.__faults until its "done".
// The error tells what went wrong with the script itself.
std::expected<json, std::string> page_result(trellis::gtk::WebWindow& main, const std::string& script,
                                             std::chrono::seconds limit) {
    auto started = run_js(main, "window.__faults = {done: false}; (async () => {" + script +
                                    "})().catch(e => { window.__faults.failed = String(e); }); true");
    if (!started) return std::unexpected("the script did not start: " + started.error());
    json value = nullptr;
    for (auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
        auto state = run_js(main, "String(JSON.stringify(window.__faults))");
        if (!state) return std::unexpected("the page did not answer: " + state.error() + ", after " + value.dump());
        value = json::parse(json::parse(*state).get<std::string>());
        if (value.contains("failed")) return std::unexpected("the script failed: " + value["failed"].get<std::string>());
        if (value.at("done") == true) return value;
        pump_until([] { return false; }, 100ms);
    }
    return std::unexpected("not done in time: " + value.dump());
}

TEST_F(FaultsPrintTest, TwentyPrintsAtOnceEachSettleOnceAndTheWindowAnswersMeanwhile) {
    run_program([&](const trellis::AppHandle&, trellis::gtk::WebWindow& main) {
        varnix::wkprint::remove_pdfs();
        // What window.print() does in the bridge, with the promise kept so that each outcome
        // and its time can be seen; then another call, while the prints are in flight.
        const auto script = R"(
            const f = window.__faults, t0 = performance.now();
            f.settled = []; f.answers = new Array()" + std::to_string(count) + R"().fill(0);
            const prints = [];
            for (let i = 0; i < )" + std::to_string(count) + R"(; i++)
              prints.push(window.__VARNIX__.print('documents').then(
                () => { f.answers[i]++; f.settled.push({i, ok: true, t: performance.now() - t0}); },
                e => { f.answers[i]++; f.settled.push({i, error: String(e), t: performance.now() - t0}); }));
            f.issued = performance.now() - t0;
            await window.__TRELLIS__.invoke('get_config');
            f.config_at = performance.now() - t0;
            f.pending_at_config = )" + std::to_string(count) + R"( - f.settled.length;
            await Promise.all(prints);
            f.all_at = performance.now() - t0;
            f.done = true;
        )";
        static bool crashed = false;
        g_signal_connect(main.web_view(), "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) { crashed = true; }),
                         nullptr);
        // The UI thread's round trip into the page, measured while the prints run.
        const auto started = Clock::now();
        auto result = page_result(main, script, 40s);
        EXPECT_FALSE(crashed) << "the page's web process ended while the prints ran";
        ASSERT_TRUE(result) << result.error();
        const auto& r = *result;
        std::printf("[ faults   ] %zu prints issued in %.0f ms; get_config answered at %.0f ms with %d prints pending; "
                    "all settled at %.0f ms (%lld ms on the native side)\n",
                    count, r["issued"].get<double>(), r["config_at"].get<double>(), r["pending_at_config"].get<int>(),
                    r["all_at"].get<double>(), ms_since(started));
        std::string order;
        for (const auto& s : r["settled"]) {
            order += " " + std::to_string(s["i"].get<int>()) + "@" + std::to_string(static_cast<int>(s["t"].get<double>()));
            EXPECT_TRUE(s.value("ok", false)) << s.dump();
        }
        std::printf("[ faults   ] settled (print@ms):%s\n", order.c_str());
        EXPECT_EQ(r["answers"], json(std::vector<int>(count, 1))) << "each print settles exactly once";
        EXPECT_GT(r["pending_at_config"].get<int>(), 0) << "the call made meanwhile waited for every print";

        // Every print reached the queue as its own job.
        const auto pdfs_from = Clock::now();
        EXPECT_TRUE(pump_until([] { return varnix::wkprint::pdfs().size() >= count; }, 20s))
            << varnix::wkprint::pdfs().size() << " PDFs";
        std::printf("[ faults   ] %zu PDFs written, the last %lld ms after the last print settled\n",
                    varnix::wkprint::pdfs().size(), ms_since(pdfs_from));
        EXPECT_EQ(varnix::wkprint::pdfs().size(), static_cast<std::size_t>(count));
    });
}

// The print, straight through the routine as print_role calls it, but with a short limit:
// print_role itself always waits up to the 30-second limit.
struct Outcome {
    std::optional<varnix::PrintOutcome> value;
    Clock::time_point at;
};

// The prints of one view run one at a time, first come first served: once a print made now has
// reported, every print before it has run or been dropped.
bool earlier_prints_settled(const trellis::Window& window) {
    auto outcome = std::make_shared<Outcome>();
    varnix::print_webview(window, null_queue, [outcome](varnix::PrintOutcome o) { outcome->value = std::move(o); },
                          120s);
    return pump_until([&] { return outcome->value.has_value(); }, 125s) && *outcome->value;
}

// More prints on one view than can print within their limit, all at once or asked for over a
// while: those whose limit passes while they wait their turn never reach the daemon, and once one
// outruns its limit while it prints, those behind it never start either.
TEST_F(FaultsPrintTest, ABurstThatOutrunsTheLimitPrintsNoMoreThanWasAnsweredOkAndTheOneRunning) {
    constexpr auto limit = 5s;
    struct Burst {
        const char* what;
        int calls;
        std::chrono::milliseconds over;  // the calls are spread evenly over this time
    };
    for (const Burst burst : {Burst{"at once", 80, 0ms}, Burst{"over 2 s", 80, 2000ms}}) {
        SCOPED_TRACE(burst.what);
        struct Tally {
            int answers = 0, ok = 0, timed_out = 0, dropped = 0;
            std::string others;
        };
        run_program([&](const trellis::AppHandle& app, trellis::gtk::WebWindow&) {
            auto window = app.get_window("main");
            ASSERT_TRUE(window);
            const int before = jobs_in(null_queue);
            auto tally = std::make_shared<Tally>();
            const auto started = Clock::now();
            for (int i = 0; i < burst.calls; ++i) {
                const auto at = started + burst.over * i / burst.calls;
                if (Clock::now() < at) pump_until([&] { return Clock::now() >= at; }, burst.over + 1s);
                varnix::print_webview(*window, null_queue, [tally](varnix::PrintOutcome o) {
                    ++tally->answers;
                    if (o)
                        ++tally->ok;
                    else if (o.error() == "print timed out")
                        ++tally->timed_out;
                    else if (o.error() == "print did not complete (status 2)")
                        ++tally->dropped;  // waiting behind one that outran its limit
                    else
                        tally->others += " " + o.error();
                }, limit);
            }
            ASSERT_TRUE(pump_until([&] { return tally->answers == burst.calls; }, burst.over + limit + 10s))
                << tally->answers << " answers";
            const auto answered_ms = ms_since(started);
            ASSERT_TRUE(earlier_prints_settled(*window));
            const int jobs = jobs_in(null_queue) - before - 1;
            std::printf("[ faults   ] %d prints %s, limit %lld ms: %d ok, %d timed out, %d never started, all answered "
                        "after %lld ms; %d jobs reached the daemon (%lld ms)\n",
                        burst.calls, burst.what, static_cast<long long>(std::chrono::milliseconds(limit).count()),
                        tally->ok, tally->timed_out, tally->dropped, answered_ms, jobs, ms_since(started));
            EXPECT_EQ(tally->others, "");
            EXPECT_GT(tally->timed_out, 0) << "the burst did not outrun the limit";
            EXPECT_GE(jobs, tally->ok);
            EXPECT_LE(jobs, tally->ok + 1) << "prints told they failed went on to print";
        });
    }
}

// A page served from a scheme of the test's own, whose text no other page holds.
constexpr const char* later_marker = "Later page 2718";
void serve_later_page(WebKitURISchemeRequest* request, gpointer) {
    const std::string html =
        std::string("<p style=\"font-family: DejaVu Serif; font-size: 15px\">") + later_marker + "</p>";
    auto* stream = g_memory_input_stream_new_from_data(g_strdup(html.c_str()), -1, g_free);
    webkit_uri_scheme_request_finish(request, stream, -1, "text/html");
    g_object_unref(stream);
}

// A page that asks for prints and leaves at once: the one already running prints the page that
// asked, and those still waiting their turn never start, so none prints the page that came next.
TEST_F(FaultsPrintTest, PrintsQueuedByAPageThatNavigatesAwayNeverPrintTheNextPage) {
    constexpr int calls = 5;
    constexpr const char* first_marker = "First page 3141";
    run_program([&](const trellis::AppHandle& app, trellis::gtk::WebWindow& main) {
        auto window = app.get_window("main");
        ASSERT_TRUE(window);
        webkit_web_context_register_uri_scheme(webkit_web_view_get_context(main.web_view()), "later",
                                               &serve_later_page, nullptr, nullptr);
        ASSERT_TRUE(run_js(main, std::string("document.body.insertAdjacentHTML('beforeend', "
                                             "'<p style=\"font-family: DejaVu Sans Mono; font-size: 17px\">") +
                                     first_marker + "</p>'); true"));
        varnix::wkprint::remove_pdfs();
        const int before = jobs_in(queue);
        // What window.print() does in the bridge, then the page leaves.
        ASSERT_TRUE(run_js(main, "for (let i = 0; i < " + std::to_string(calls) +
                                     "; i++) window.__VARNIX__.print('documents').catch(() => {});"
                                     " location.href = 'later://page/'; true"));
        ASSERT_TRUE(pump_until([&] {
            const char* uri = webkit_web_view_get_uri(main.web_view());
            return uri && std::string(uri) == "later://page/" && !webkit_web_view_is_loading(main.web_view());
        }));
        ASSERT_TRUE(earlier_prints_settled(*window));
        EXPECT_TRUE(pump_until([] { return jobs_in(queue, CUPS_WHICHJOBS_ACTIVE) == 0; }, 60s))
            << "the daemon is still busy";
        const int jobs = jobs_in(queue) - before;
        int first = 0, later = 0;
        std::string seen;
        // cups-pdf writes its PDF just after the job ends.
        pump_until([&] { return varnix::wkprint::pdfs().size() >= static_cast<std::size_t>(jobs); }, 10s);
        for (const auto& pdf : varnix::wkprint::pdfs()) {
            const auto text = varnix::wkprint::pdf_text(pdf);
            first += text.find(first_marker) != std::string::npos;
            later += text.find(later_marker) != std::string::npos;
            seen += pdf.filename().string() + ":\n" + text + "\n";
        }
        std::printf("[ faults   ] %d prints queued, then the page left: %d jobs reached the daemon, %zu PDFs, "
                    "%d of the first page, %d of the next\n",
                    calls, jobs, varnix::wkprint::pdfs().size(), first, later);
        EXPECT_EQ(later, 0) << seen;
        EXPECT_EQ(first, jobs) << seen;
        EXPECT_LE(jobs, 1) << "only the print already running when the page left may go on";
    });
}

TEST_F(FaultsPrintTest, ADaemonThatDiesOrFreezesMidPrintEndsThePrintWithinTheLimit) {
    constexpr auto limit = 3s;
    struct Case {
        const char* what;
        int signal;
    } cases[] = {
        {"daemon killed", SIGKILL},
        {"daemon frozen", SIGSTOP},
    };
    run_program([&](const trellis::AppHandle& app, trellis::gtk::WebWindow& main) {
        auto window = app.get_window("main");
        ASSERT_TRUE(window);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            ASSERT_TRUE(cupsd_ready());
            const pid_t daemon = cupsd_pid();
            ASSERT_GT(daemon, 0);

            auto outcome = std::make_shared<Outcome>();
            const auto started = Clock::now();
            varnix::print_webview(*window, queue, [outcome](varnix::PrintOutcome o) {
                outcome->value = std::move(o);
                outcome->at = Clock::now();
            }, limit);
            ASSERT_FALSE(outcome->value) << "the print did not start";
            ASSERT_EQ(::kill(daemon, c.signal), 0);

            // The window keeps answering while the print waits.
            auto eval_started = Clock::now();
            EXPECT_EQ(run_js(main, "6 * 7"), std::string("42"));
            const auto eval_ms = ms_since(eval_started);

            ASSERT_TRUE(pump_until([&] { return outcome->value.has_value(); }, limit + 5s)) << "no outcome";
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(outcome->at - started);
            const auto& o = *outcome->value;
            std::printf("[ faults   ] %s: outcome after %lld ms: %s (the page answered in %lld ms meanwhile)\n", c.what,
                        static_cast<long long>(took.count()), o ? "printed" : o.error().c_str(),
                        static_cast<long long>(eval_ms));
            EXPECT_FALSE(o) << "a print whose daemon is gone cannot have succeeded";
            EXPECT_LE(took, limit + 3s) << "the wait outlived its limit";

            // Whatever WebKit reports later is dropped; the daemon is done away with and the
            // window still answers.
            if (c.signal == SIGSTOP) ::kill(daemon, SIGKILL);
            pump_until([] { return false; }, 500ms);
            EXPECT_EQ(run_js(main, "'still here'"), std::string("\"still here\""));
            varnix::wkprint::run_command(cupsd("stop"));
        }

        // With a daemon again, the next print goes through.
        ASSERT_TRUE(cupsd_ready());
        auto outcome = std::make_shared<Outcome>();
        const auto started = Clock::now();
        varnix::print_webview(*window, queue, [outcome](varnix::PrintOutcome o) {
            outcome->value = std::move(o);
            outcome->at = Clock::now();
        }, 20s);
        ASSERT_TRUE(pump_until([&] { return outcome->value.has_value(); }, 25s));
        std::printf("[ faults   ] after a restart of the daemon: %s after %lld ms\n",
                    *outcome->value ? "printed" : outcome->value->error().c_str(), ms_since(started));
        EXPECT_TRUE(*outcome->value);
    });
}

}  // namespace
