// One page address matched against the store-site and the maker-site pattern, as admission
// does for a remote page, beside a plain compare of the same address.
// Goal: under 2 µs per address for both patterns together, the address's parse included.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "trellis/url/url_pattern.h"

namespace {

struct Patterns {
    trellis::UrlPattern store = trellis::site_pattern("https://*.stores.quelmar.com").value();
    trellis::UrlPattern maker = trellis::site_pattern("https://www.quelmar.com").value();
};

const Patterns& patterns() {
    static const Patterns built;
    return built;
}

// Each iteration takes a different address, as page calls do, so none is already parsed.
void match_both(benchmark::State& state, const std::string& address, bool store_expected, bool maker_expected) {
    const Patterns& p = patterns();
    std::vector<std::string> addresses;
    for (int i = 0; i < 16; ++i) addresses.push_back(address + std::to_string(i));
    std::size_t next = 0;
    for (auto _ : state) {
        const std::string& a = addresses[next++ % addresses.size()];
        const bool store = p.store.test(a);
        const bool maker = p.maker.test(a);
        benchmark::DoNotOptimize(store);
        benchmark::DoNotOptimize(maker);
        if (store != store_expected || maker != maker_expected) state.SkipWithError("unexpected match result");
    }
}

void store_page(benchmark::State& state) {
    match_both(state, "https://kessick.stores.quelmar.com/ro/42?copy=1#top", true, false);
}

void maker_page(benchmark::State& state) { match_both(state, "https://www.quelmar.com/help/printing", false, true); }

void look_alike_page(benchmark::State& state) {
    match_both(state, "https://kessick.stores.quelmar.com.evil.test/ro/42?copy=1#top", false, false);
}

// The floor: comparing the address with an equal string held elsewhere.
void plain_string_compare(benchmark::State& state) {
    const std::string address = "https://kessick.stores.quelmar.com/ro/42?copy=1#top";
    std::string other = address;
    for (auto _ : state) {
        benchmark::DoNotOptimize(other.data());
        const bool equal = address == other;
        benchmark::DoNotOptimize(equal);
    }
}

}  // namespace

BENCHMARK(store_page);
BENCHMARK(maker_page);
BENCHMARK(look_alike_page);
BENCHMARK(plain_string_compare);
