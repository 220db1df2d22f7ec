// One admission check as the framework makes it for every page call: the exact-key look-up in
// the resolved command table and the test of its entries against the calling page.
// Goal: under 1 µs for a store page calling print_role.

#include <string>

#include <benchmark/benchmark.h>

#include "context/capability.h"
#include "context/permissions.h"
#include "varnix/build_settings.h"

namespace {

const trellis::AccessAuthority& authority() {
    static const trellis::AccessAuthority built = varnix::access_authority(varnix::permission_table());
    return built;
}

trellis::CallOrigin remote(std::string url) {
    return trellis::CallOrigin{.window_label = "main", .webview_label = "main", .local = false, .url = std::move(url)};
}

void check(benchmark::State& state, const trellis::CallOrigin& origin, const char* command, bool expected) {
    const auto& table = authority();
    for (auto _ : state) {
        bool admitted = table.admits(origin, command);
        benchmark::DoNotOptimize(admitted);
        if (admitted != expected) state.SkipWithError("unexpected admission result");
    }
}

void store_page_print_role(benchmark::State& state) {
    check(state, remote("https://kessick." + std::string(varnix::build::store_base_domain) + "/ro/42?copy=1"),
          "print_role", true);
}

// The worst case of the table: three entries tested, the last one admitting.
void maker_page_framework_command(benchmark::State& state) {
    check(state, remote("https://" + std::string(varnix::build::maker_site_host) + "/help"),
          "plugin:window|is_fullscreen", true);
}

void unrelated_page_refused(benchmark::State& state) {
    check(state, remote("https://example.com/"), "plugin:window|is_fullscreen", false);
}

}  // namespace

BENCHMARK(store_page_print_role);
BENCHMARK(maker_page_framework_command);
BENCHMARK(unrelated_page_refused);
