// Time from asking for a print to CUPS holding the job, on one PDF queue of a private CUPS
// daemon, four ways taken in turn within each round:
//   floor    a web view of the benchmark's own, showing a file copy of the settings page, printed
//            straight through WebKitPrintOperation (what the engine costs at least);
//   engine   the same straight print of the program's own main-window view, which shows the
//            real settings page in the program's web context;
//   varnix   the program's road: window.print() in that page, the print bridge, print_role, the
//            WebView2-shaped print objects;
//   lp       lp submitting the floor's PDF of the page.
// A print ends when the daemon holds its job (polled every 2 ms from a thread of its own) and
// the queue has drained. The first round is not counted. Run by hand:
//   tests/support/private-cupsd run tests/support/xvfb-session build/bench/bench_print [rounds]

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <cups/cups.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "context/app_context.h"
#include "config/config.h"
#include "src/run_app.h"
#include "tests/trellis/gtk/gtk_test_support.h"
#include "tests/support/webkit_print_support.h"
#include "varnix/build_settings.h"

namespace {

using Clock = std::chrono::steady_clock;
using trellis::gtk::testing::pump_until;
using trellis::gtk::testing::wait_loaded;

constexpr const char* queue = "bench-pdf";

int newest_job() {
    cups_job_t* jobs = nullptr;
    int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, CUPS_WHICHJOBS_ALL);
    int newest = 0;
    for (int i = 0; i < count; ++i) newest = std::max(newest, jobs[i].id);
    cupsFreeJobs(count, jobs);
    return newest;
}

bool queue_idle() {
    cups_job_t* jobs = nullptr;
    int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, CUPS_WHICHJOBS_ACTIVE);
    cupsFreeJobs(count, jobs);
    return count == 0;
}

// One small request whatever the queue's history: the daemon numbers jobs one after another.
bool job_exists(int id) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    std::string uri = "ipp://localhost/jobs/" + std::to_string(id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    bool exists = response && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE;
    ippDelete(response);
    return exists;
}

// Milliseconds from start() until the daemon holds the next job, the loop kept
// running meanwhile; negative when none came within 30 s. Waits for the queue to drain after.
double time_to_job(const std::function<void()>& start) {
    int next = newest_job() + 1;
    std::atomic<bool> seen{false};
    std::atomic<bool> give_up{false};
    Clock::time_point t_seen;
    std::thread watcher([&] {
        while (!give_up) {
            if (job_exists(next)) {
                t_seen = Clock::now();
                seen = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    Clock::time_point t0 = Clock::now();
    start();
    bool ok = pump_until([&] { return seen.load(); }, std::chrono::seconds(30));
    give_up = true;
    watcher.join();
    pump_until(queue_idle, std::chrono::seconds(30));
    return ok ? std::chrono::duration<double, std::milli>(t_seen - t0).count() : -1.0;
}

double median(std::vector<double> ms) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void report(const char* what, const std::vector<double>& ms) {
    if (ms.empty()) {
        std::printf("%-8s no job reached the queue\n", what);
        return;
    }
    double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / double(ms.size());
    std::printf("%-8s n=%-3zu median %7.1f ms  mean %7.1f ms  min %7.1f ms  max %7.1f ms\n", what, ms.size(),
                median(ms), mean, *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()));
}

// The settings page as files, for a view with no program behind it.
std::filesystem::path write_settings_page(const std::filesystem::path& dir) {
    auto assets = varnix::embedded_assets();
    for (const char* name : {"setup.html", "setup.css", "setup.js"}) {
        std::ofstream(dir / name, std::ios::binary) << assets.get(std::string("/") + name).value_or("");
    }
    return dir / "setup.html";
}

WebKitWebView* own_view(const std::filesystem::path& page) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_window_maximize(GTK_WINDOW(window));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, ("file://" + page.string()).c_str());
    pump_until([&] { return !webkit_web_view_is_loading(view); });
    return view;
}

void print_straight(WebKitWebView* view) {
    WebKitPrintOperation* operation = webkit_print_operation_new(view);
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, queue);
    webkit_print_operation_set_print_settings(operation, settings);
    g_object_unref(settings);
    g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer) { g_object_unref(op); }),
                     nullptr);
    webkit_print_operation_print(operation);
}

struct Timings {
    std::vector<double> floor, engine, varnix, lp;
};

void keep(std::vector<double>& into, int round, double ms) {
    if (round > 0 && ms >= 0) into.push_back(ms);
}

Timings measure(int rounds, const std::filesystem::path& work) {
    std::filesystem::path roaming = work / "roaming";
    ::setenv("XDG_CONFIG_HOME", roaming.c_str(), 1);
    varnix::AppConfig config;
    config.printers.documents = queue;
    if (!varnix::save_config(config, roaming / varnix::build::app_identifier)) return {};
    std::filesystem::path page = write_settings_page(work);
    std::filesystem::path pdf = work / "page.pdf";

    Timings t;
    auto drive = [&](varnix::wkprint::DrivenBackend& backend) {
        if (!pump_until([&] { return backend.window("main") != nullptr; })) return;
        trellis::gtk::WebWindow& main = *backend.window("main");
        if (!wait_loaded(main)) return;
        WebKitWebView* floor_view = own_view(page);
        for (int round = 0; round <= rounds; ++round) {
            varnix::wkprint::remove_pdfs();
            keep(t.floor, round, time_to_job([&] { print_straight(floor_view); }));
            if (auto written = varnix::wkprint::pdfs(); !written.empty() && !std::filesystem::exists(pdf))
                std::filesystem::copy_file(written.front(), pdf);
            keep(t.engine, round, time_to_job([&] { print_straight(main.web_view()); }));
            keep(t.varnix, round, time_to_job([&] { (void)main.eval("window.print()"); }));
            keep(t.lp, round, time_to_job([&] {
                     (void)varnix::wkprint::run_command("lp -s -d " + std::string(queue) + " " +
                                                        varnix::wkprint::quoted(pdf.string()) + " &");
                 }));
        }
        gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(floor_view)));
    };
    auto offline = [](varnix::AssetTable assets) {
        auto context = varnix::build_app_context(std::move(assets));
        context.config.plugins["updater"]["endpoints"] = nlohmann::json::array({"https://127.0.0.1:9/varnix/latest.json"});
        return context;
    };
    varnix::run_app(std::make_unique<varnix::wkprint::DrivenBackend>(drive), offline);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "bench_print: no display (run it under tests/support/xvfb-session)\n");
        return 2;
    }
    if (!varnix::wkprint::add_pdf_queue(queue)) {
        std::fprintf(stderr, "bench_print: cannot add the PDF queue (run it under tests/support/private-cupsd run)\n");
        return 2;
    }
    char pattern[] = "/tmp/bench-print-XXXXXX";
    if (!::mkdtemp(pattern)) return 2;
    std::filesystem::path work = pattern;

    Timings t = measure(rounds, work);
    std::printf("time from the print request to the job in the CUPS queue, %d rounds\n", rounds);
    report("floor", t.floor);
    report("engine", t.engine);
    report("varnix", t.varnix);
    report("lp", t.lp);
    if (!t.floor.empty() && !t.varnix.empty())
        std::printf("varnix / floor %.2f, varnix / engine %.2f (medians; goal: at most 1.15 of the floor)\n",
                    median(t.varnix) / median(t.floor), median(t.varnix) / median(t.engine));
    std::filesystem::remove_all(work);
    return 0;
}
