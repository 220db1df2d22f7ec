// The settings page, served from the real asset table in a settings window of a real
// application, against scripted answers of the native commands.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/web/pages_support.h"

using namespace varnix::pages_testing;

namespace {

std::unique_ptr<PagesApp> pages;
PageWindow setup;

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        pages = PagesApp::start();
        ASSERT_NE(pages, nullptr);
        auto blank = trellis::Url::parse("about:blank");
        ASSERT_TRUE(blank.has_value());
        ASSERT_TRUE(setup.build(
            trellis::WindowBuilder(pages->handle(), "setup", trellis::WindowUrl::external(*blank)).inner_size(560.0, 640.0),
            "Varnix — Settings"));
    }
    void TearDown() override {
        setup = {};
        pages.reset();
    }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

struct Answer {
    json value;
    bool ok = true;
};

json config_with(json printers) {
    return json{{"store", nullptr}, {"base_domain", "stores.example.test"}, {"printers", std::move(printers)}};
}

// What the user sees: each list's entries as [value, text], the selected index and the current
// value, whether anything but options got into a list, and the status line; read after a fence,
// so every answer given before it has reached the page.
constexpr const char* read_page = R"(
    await __TRELLIS__.invoke('fence');
    await new Promise(r => setTimeout(r, 0));
    const status = document.getElementById('status');
    return {
      lists: [...document.querySelectorAll('select[data-role]')].map(s => ({
        role: s.dataset.role,
        entries: [...s.options].map(o => [o.value, o.text]),
        selected: s.selectedIndex,
        value: s.value,
        markup: s.querySelectorAll('*').length !== s.options.length })),
      status: status.textContent };)";

class SettingsPage : public ::testing::Test {
protected:
    void SetUp() override { pages->recorder.reset(); }

    static Recorder& recorder() { return pages->recorder; }

    // Loads the page and answers its two load calls, both only once both have come, get_config
    // first: a page that waited for one answer before asking the other never gets either.
    static ::testing::AssertionResult load_setup(const Answer& printers, const Answer& config) {
        recorder().reset();
        if (auto loaded = load(*setup.window, setup.view, "setup.html"); !loaded) return loaded;
        if (auto both = recorder().wait_for(2); !both) return both << " (neither answered yet)";
        if (recorder().commands() != std::vector<std::string>{"list_printers", "get_config"})
            return ::testing::AssertionFailure() << "load calls: " << ::testing::PrintToString(recorder().commands());
        for (const auto& call : recorder().calls)
            if (call.args != json::object()) return ::testing::AssertionFailure() << call.command << " sent " << call.args;
        auto give = [](Call& call, const Answer& a) {
            if (a.ok) {
                call.responder.resolve(a.value);
            } else {
                call.responder.reject(a.value);
            }
        };
        give(recorder().calls[1], config);
        give(recorder().calls[0], printers);
        return ::testing::AssertionSuccess();
    }

    static void click(const std::string& selector) {
        page_json(setup.view, "document.querySelector(" + json(selector).dump() + ").click(); return null;");
    }
    static void clear_status() { page_json(setup.view, "document.getElementById('status').textContent = ''; return null;"); }
    // The status line once something has written it (at most 5 s), then after a fence.
    static json next_status() {
        return page_json(setup.view, R"(
            const status = document.getElementById('status');
            for (let i = 0; i < 500 && status.textContent === ''; i++) await new Promise(r => setTimeout(r, 10));
            await __TRELLIS__.invoke('fence');
            return { text: status.textContent, markup: status.children.length > 0 };)");
    }
    static void fence() { page_json(setup.view, "return await __TRELLIS__.invoke('fence');"); }
};

json entries(const std::vector<std::string>& names) {
    json list = json::array({json::array({"", "— none —"})});
    for (const auto& name : names) list.push_back(json::array({name, name}));
    return list;
}

TEST_F(SettingsPage, ListsOfferNoneThenEveryPrinterWithTheMappedOneSelected) {
    struct Case {
        const char* name;
        std::vector<std::string> printers;
        json mapped;
        int selected[3];  // documents, labels, receipts
    };
    const Case cases[] = {
        {"three printers, the second mapped to labels", {"Front A", "Back B", "Label C"},
         {{"documents", ""}, {"labels", "Back B"}, {"receipts", ""}}, {0, 2, 0}},
        // The stale name matches no entry; a name with markup is a name; a missing role is none.
        {"a stale name, a name with markup, a role left out", {"<b>x</b>", "Büro ✓ & \"Co\""},
         {{"documents", "Gone"}, {"labels", "<b>x</b>"}}, {-1, 1, 0}},
        {"no printers installed", {}, {{"documents", "Gone"}, {"labels", ""}, {"receipts", ""}}, {-1, 0, 0}},
    };
    const char* roles[] = {"documents", "labels", "receipts"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(load_setup({json(c.printers)}, {config_with(c.mapped)}));
        json page = page_json(setup.view, read_page);
        ASSERT_EQ(page["lists"].size(), 3u) << page;
        for (int i = 0; i < 3; ++i) {
            const json& list = page["lists"][i];
            EXPECT_EQ(list["role"], roles[i]);
            EXPECT_EQ(list["entries"], entries(c.printers)) << roles[i];
            EXPECT_EQ(list["selected"], c.selected[i]) << roles[i];
            EXPECT_EQ(list["value"], c.selected[i] > 0 ? c.printers[c.selected[i] - 1] : "") << roles[i];
            EXPECT_EQ(list["markup"], false) << roles[i];
        }
        EXPECT_EQ(page["status"], "");
        EXPECT_THAT(recorder().commands(), ::testing::ElementsAre("list_printers", "get_config", "fence"));
    }
}

TEST_F(SettingsPage, ARejectedLoadCallLeavesTheListsAndTheStatusEmpty) {
    struct Case {
        const char* name;
        Answer printers;
        Answer config;
    };
    const Case cases[] = {
        {"list_printers rejected", {"EnumPrintersW failed: access denied", false},
         {config_with({{"documents", "A"}, {"labels", ""}, {"receipts", ""}})}},
        {"get_config rejected", {json::array({"A", "B"})}, {"config unreadable", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(load_setup(c.printers, c.config));
        json page = page_json(setup.view, read_page);
        for (const auto& list : page["lists"]) {
            EXPECT_EQ(list["entries"], json::array()) << list["role"];
            EXPECT_EQ(list["value"], "") << list["role"];
        }
        EXPECT_EQ(page["status"], "");
    }
}

TEST_F(SettingsPage, SavePrintersSendsOneRoleAtATimeAndStopsAtTheFirstRejection) {
    // Documents is mapped to a printer that has gone, receipts is not mapped: both save "".
    ASSERT_TRUE(load_setup({json::array({"<b>x</b>", "Front"})}, {config_with({{"documents", "Gone"}, {"labels", "<b>x</b>"}})}));
    page_json(setup.view, read_page);
    const json sent[] = {{{"role", "documents"}, {"name", ""}},
                         {{"role", "labels"}, {"name", "<b>x</b>"}},
                         {{"role", "receipts"}, {"name", ""}}};

    // Each answer is held until a fence has shown that the next call did not go out before it.
    recorder().reset();
    click("#save-printers");
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(recorder().wait_for(2 * i + 1));
        fence();
        ASSERT_EQ(recorder().calls.size(), 2 * i + 2);
        Call& call = recorder().calls[2 * i];
        EXPECT_EQ(call.command, "set_printer");
        EXPECT_EQ(call.args, sent[i]);
        EXPECT_EQ(recorder().calls[2 * i + 1].command, "fence");
        call.responder.resolve(nullptr);
    }
    EXPECT_EQ(next_status(), json({{"text", "Printers saved."}, {"markup", false}}));

    // Labels rejected: documents was sent before it, receipts never is.
    recorder().reset();
    recorder().script = [](Call& call) {
        if (call.args.value("role", "") == "labels") {
            call.responder.reject("printer not found: <b>x</b>");
        } else {
            call.responder.resolve(nullptr);
        }
    };
    clear_status();
    click("#save-printers");
    EXPECT_EQ(next_status(), json({{"text", "Error: printer not found: <b>x</b>"}, {"markup", false}}));
    ASSERT_THAT(recorder().commands(), ::testing::ElementsAre("set_printer", "set_printer", "fence"));
    EXPECT_EQ(recorder().calls[0].args, sent[0]);
    EXPECT_EQ(recorder().calls[1].args, sent[1]);
}

TEST_F(SettingsPage, EachButtonShowsTheOutcomeOfItsCommand) {
    ASSERT_TRUE(load_setup({json::array({"A", "B"})}, {config_with({{"documents", "A"}, {"labels", "B"}, {"receipts", ""}})}));
    page_json(setup.view, read_page);
    struct Case {
        std::string button;
        std::string command;
        json args;
        bool ok;
        json answer;
        std::string status;
    };
    const Case cases[] = {
        {"button.store[data-store=aldray]", "set_store", {{"store", "aldray"}}, true, nullptr, "Store set to aldray. Loading…"},
        {"button.store[data-store=kessick]", "set_store", {{"store", "kessick"}}, false, "config.json: No space left on device",
         "Error: config.json: No space left on device"},
        {"button.test[data-role=labels]", "test_print", {{"role", "labels"}}, true, nullptr, "Sent test to labels"},
        {"button.test[data-role=receipts]", "test_print", {{"role", "receipts"}}, false, "no printer mapped for receipts",
         "Error: no printer mapped for receipts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        recorder().reset();
        recorder().script = answer(c.command, c.answer, c.ok);
        clear_status();
        click(c.button);
        EXPECT_EQ(next_status(), json({{"text", c.status}, {"markup", false}}));
        // Nothing but the one command: in particular, no action refreshes the lists.
        ASSERT_THAT(recorder().commands(), ::testing::ElementsAre(c.command, "fence"));
        EXPECT_EQ(recorder().calls[0].args, c.args);
        EXPECT_EQ(recorder().calls[0].window, "setup");
    }
}

}  // namespace
