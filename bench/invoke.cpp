// Round trip of one __TRELLIS__.invoke from a page to a native handler and back, through the
// core's admission and dispatch on the GTK backend. Needs a display; run it as
//   tests/support/xvfb-session build/bench/bench_invoke [calls]
// The native side times the gap between one call's arrival and the next, which spans the
// answer's way back and the next call's way in: one round trip each. performance.now() ticks in
// whole milliseconds in this WebKit, so the page gives only the mean over all calls.
// bench_invoke_floor (invoke/floor.c) runs the same page loop against bare WebKitGTK.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <glib.h>

#include "bench/invoke/page_loop.h"
#include "trellis/core/backend.h"
#include "trellis/core/backend_factory.h"
#include "trellis/core/app.h"
#include "trellis/core/window.h"

namespace {

class Page : public trellis::AssetProvider {
public:
    explicit Page(int calls) : calls_(calls) {}
    void setup(trellis::AppHandle&) override {}
    std::optional<std::string> get(std::string_view key) const override {
        if (key != "/bench.html") return std::nullopt;
        return "<!doctype html><script>const calls = " + std::to_string(calls_) +
               ";const invoke = (command, args) => __TRELLIS__.invoke(command, args);" BENCH_INVOKE_PAGE_LOOP
               "</script>";
    }
    void iterate(const std::function<void(std::string_view, std::span<const std::uint8_t>)>&) const override {}
    std::vector<trellis::PolicyHash> hashes_for_page(std::string_view) const override { return {}; }

private:
    int calls_;
};

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : BENCH_INVOKE_CALLS;
    trellis::Context context;
    context.config.product_name = "bench";
    context.config.identifier = "org.example.bench";
    context.config.with_global_page_api = true;
    context.page_api_scripts = {std::string(trellis::page_api_script())};
    context.assets = std::make_unique<Page>(calls);

    std::vector<double> gaps;
    gint64 last = 0;
    bool measuring = false;
    trellis::Builder builder;
    builder.invoke_handler([&](trellis::Invoke& call) {
        gint64 now = g_get_monotonic_time();
        if (call.command == "ping") {
            if (measuring && last) gaps.push_back(double(now - last) / 1000.0);
            last = now;
            call.responder.resolve(nullptr);
            return true;
        }
        if (call.command == "start") {
            measuring = true;
            last = 0;
            call.responder.resolve(nullptr);
            return true;
        }
        if (call.command == "report") {
            double mean = std::get<nlohmann::json>(call.body)["mean"].get<double>();
            call.responder.resolve(nullptr);
            bench_invoke_summarize("invoke round trip", gaps.data(), gaps.size());
            std::printf("%-28s %.3f ms\n", "page: mean per invoke", mean);
            call.webview.app.exit(0);
            return true;
        }
        return false;
    });
    builder.setup([](trellis::AppHandle& app) -> std::expected<void, std::string> {
        auto window = trellis::WindowBuilder(app, "bench", trellis::WindowUrl::app("bench.html")).build();
        if (!window) return std::unexpected(window.error());
        return {};
    });
    auto app = builder.build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "bench_invoke: %s\n", app.error().c_str());
        return 1;
    }
    return app->run();
}
