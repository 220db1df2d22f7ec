// A store page that calls window.print() as fast as it can, in the program on the headless
// backend: every print settles once with its own outcome while other calls go on answering.

#include <memory>
#include <string>
#include <vector>

#include "printing/print_webview.h"
#include "tests/src/shell_fixture.h"

namespace varnix::testing {
namespace {

using trellis::headless::CallResult;
using json = nlohmann::json;

TEST_F(ShellTest, AStorePageFiringTwoHundredPrintsGetsEachOutcomeOnceAndOtherCallsAnswerMeanwhile) {
    constexpr std::size_t count = 200;
    AppConfig config;
    config.store = "kessick";
    config.printers.documents = "Front Desk";
    write_config(config);
    auto h = started();
    auto* main = h.window("main");
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(main->url(), store_site("kessick"));
    auto& fake = main->webview2();

    // What the page print bridge sends for each window.print() of a page without a role meta.
    std::vector<std::shared_ptr<const CallResult>> prints;
    for (std::size_t i = 0; i < count; ++i) prints.push_back(main->invoke("print_role", {{"role", "documents"}}));
    ASSERT_EQ(fake.prints().size(), count);
    ASSERT_EQ(fake.pending_completions(), count);
    for (const auto& print : fake.prints()) EXPECT_EQ(print.printer_name, "Front Desk");

    // Meanwhile the same page, and the settings window, still get their answers at once.
    auto version = main->invoke("plugin:app|version");
    auto unmapped = main->invoke("print_role", {{"role", "labels"}});
    ASSERT_TRUE(h.tray()->choose("settings"));
    auto answered_config = h.window("setup")->invoke("get_config");
    EXPECT_TRUE(version->resolved()) << text_of(version);
    EXPECT_EQ(text_of(unmapped), "rejected " + json("no printer mapped for labels").dump());
    EXPECT_EQ(text_of(answered_config), "ok " + config_answer("kessick", build::store_base_domain, "Front Desk").dump());
    for (const auto& print : prints) ASSERT_FALSE(print->settled());

    // Completions in a scrambled order, each with an outcome of its own; every fifth print never
    // hears back and runs into the limit.
    auto status_of = [](std::size_t i) { return static_cast<int>(i % 4); };  // 0: printed
    for (std::size_t step = 0; step < count; ++step) {
        const std::size_t i = (step * 73 + 11) % count;  // 73 is coprime to 200: each index once
        if (i % 5 == 0) continue;
        ASSERT_TRUE(fake.complete(i, webview2::S_OK, status_of(i))) << i;
    }
    h.run_until_idle();
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        if (i % 5 == 0)
            EXPECT_FALSE(prints[i]->settled());
        else if (status_of(i) == 0)
            EXPECT_EQ(text_of(prints[i]), "ok null");
        else
            EXPECT_EQ(text_of(prints[i]),
                      "rejected " + json("print did not complete (status " + std::to_string(status_of(i)) + ")").dump());
    }

    h.advance(print_limit);
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        if (i % 5 == 0) {
            EXPECT_EQ(text_of(prints[i]), "rejected " + json("print timed out").dump());
        }
        EXPECT_EQ(prints[i]->answers(), 1);
    }
    // A completion after the limit changes nothing, and the page can print again.
    ASSERT_TRUE(fake.complete(0, webview2::S_OK, 0));
    h.run_until_idle();
    EXPECT_EQ(prints[0]->answers(), 1);
    auto again = main->invoke("print_role", {{"role", "documents"}});
    ASSERT_TRUE(fake.complete(count, webview2::S_OK, 0));
    h.run_until_idle();
    EXPECT_EQ(text_of(again), "ok null");
    EXPECT_EQ(h.exit_code(), std::nullopt);
}

}  // namespace
}  // namespace varnix::testing
