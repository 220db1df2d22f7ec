/*
 * Drives the print_role and test_print commands through a headless harness whose windows hold a
 * fake WebView2, and checks how a role is mapped to a printer name from the saved config and how
 * the caller is answered. PrintShell writes the mapping, starts the app and counts the settings
 * windows it opens. Tests invoke commands on the simulated windows, complete the fake's recorded
 * prints by index with an error code and a status, then run the harness until idle before reading
 * the answers. Covered cases include unknown roles, missing windows, a failing interface query,
 * config changes between prints, and many prints pending until the time limit.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/printing/print_fixture.h"

namespace varnix::testing {
namespace {

using trellis::headless::CallResult;
using trellis::headless::WindowSim;

// Counts every backend window with the label, so a duplicate settings window shows up even though
// a lookup by label would return only one.
std::size_t windows_labelled(trellis::headless::Harness& h, const std::string& label) {
    const auto& all = h.backend().windows();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const auto& w) { return w->label() == label; }));
}

// The role goes in as the command's only argument.
std::shared_ptr<const CallResult> call(WindowSim* window, const char* command, const std::string& role) {
    return window->invoke(command, {{"role", role}});
}

TEST(PrintRole, AnUnknownOrUnmappedRoleOpensTheSettingsWindowThenAnswersTheRoleAsGiven) {
    PrintShell shell;
    // labels is mapped to an empty name, which the commands treat as unmapped.
    shell.map({.documents = "Front Desk", .labels = "", .receipts = "Counter"});
    auto h = shell.started();
    auto* main = h.window("main");
    // Role lookup is exact. A capital letter, a trailing space, an empty role and an unknown name
    // all count as unmapped, and the answer echoes the role exactly as given.
    for (const std::string role : {"Documents", "labels", "", "documents ", "stickers", "RECEIPTS"}) {
        SCOPED_TRACE("role '" + role + "'");
        auto answer = call(main, "print_role", role);
        EXPECT_TRUE(answer->rejected());
        EXPECT_EQ(answer->value(), "no printer mapped for " + role);
        auto* setup = h.window("setup");
        ASSERT_NE(setup, nullptr);
        EXPECT_TRUE(setup->url().ends_with("setup.html")) << setup->url();
        // Closing the window makes the next role open a fresh one, which is why settings_opened
        // reaches 6 for the six roles.
        setup->user_close();
    }
    EXPECT_EQ(shell.settings_opened, 6);
    EXPECT_TRUE(main->webview2().prints().empty());
}

TEST(PrintRole, WithoutConfigJsonNoRoleHasAPrinter) {
    PrintShell shell;
    auto h = shell.started();
    EXPECT_EQ(call(h.window("main"), "print_role", "documents")->value(), "no printer mapped for documents");
    EXPECT_NE(h.window("setup"), nullptr);
}

TEST(PrintRole, AnUnmappedRoleBringsAnOpenSettingsWindowToTheFront) {
    PrintShell shell;
    auto h = shell.started();
    open_settings(h.handle());
    auto* setup = h.window("setup");
    ASSERT_NE(setup, nullptr);
    auto focus_before = setup->focus_requests();

    EXPECT_EQ(call(h.window("main"), "print_role", "receipts")->value(), "no printer mapped for receipts");
    // With the settings window already open, an unmapped role asks it for focus once instead of
    // opening another.
    EXPECT_EQ(setup->focus_requests(), focus_before + 1);
    EXPECT_EQ(windows_labelled(h, "setup"), 1u) << "no second settings window";
}

TEST(TestPrint, AnUnmappedRoleOpensAndRaisesNothing) {
    PrintShell shell;
    shell.map({.documents = "Front Desk"});
    auto h = shell.started();
    EXPECT_EQ(call(h.window("main"), "test_print", "labels")->value(), "no printer mapped for labels");
    EXPECT_EQ(h.window("setup"), nullptr);

    open_settings(h.handle());
    auto* setup = h.window("setup");
    auto focus_before = setup->focus_requests();
    EXPECT_EQ(call(setup, "test_print", "Documents")->value(), "no printer mapped for Documents");
    // Unlike print_role, test_print neither opens nor raises the settings window for an unmapped
    // role.
    EXPECT_EQ(setup->focus_requests(), focus_before);
    EXPECT_EQ(shell.settings_opened, 0);
    EXPECT_EQ(windows_labelled(h, "setup"), 1u);
}

TEST(TestPrint, PrintsTheSettingsPageWhileItIsOpenElseTheMainPage) {
    PrintShell shell;
    shell.map({.labels = "Label Zebra"});
    auto h = shell.started();
    auto* main = h.window("main");
    open_settings(h.handle());
    auto* setup = h.window("setup");

    auto from_setup = call(setup, "test_print", "labels");
    // Asked for from the main window, yet both prints are recorded on the settings window's fake.
    auto from_main = call(main, "test_print", "labels");  // the settings window still wins
    ASSERT_EQ(setup->webview2().prints().size(), 2u);
    EXPECT_EQ(setup->webview2().prints()[0].printer_name, "Label Zebra");
    EXPECT_TRUE(main->webview2().prints().empty());
    ASSERT_TRUE(setup->webview2().complete(0));
    // Status 1 turns into the rejection text checked below; complete(0) with its default arguments
    // resolves the first call.
    ASSERT_TRUE(setup->webview2().complete(1, webview2::S_OK, 1));
    h.run_until_idle();
    EXPECT_TRUE(from_setup->resolved());
    EXPECT_EQ(from_main->value(), "print did not complete (status 1)");

    setup->user_close();
    auto after_close = call(main, "test_print", "labels");
    ASSERT_EQ(main->webview2().prints().size(), 1u);
    EXPECT_EQ(main->webview2().prints()[0].printer_name, "Label Zebra");
    ASSERT_TRUE(main->webview2().complete(0));
    h.run_until_idle();
    EXPECT_TRUE(after_close->resolved());
}

TEST(PrintRole, AfterTheMainWindowClosedItAnswersNoMainWindowAndPrintsNothing) {
    PrintShell shell;
    shell.map({.documents = "Front Desk"});
    auto h = shell.started();
    open_settings(h.handle());
    auto* setup = h.window("setup");
    h.window("main")->user_close();
    ASSERT_EQ(h.window("main"), nullptr);

    EXPECT_EQ(call(setup, "print_role", "documents")->value(), "no main window");
    EXPECT_TRUE(setup->webview2().prints().empty());
    EXPECT_EQ(shell.settings_opened, 0);
}

TEST(PrintCommands, WithNoWindowOpenEachSaysWhichWindowItLacks) {
    PrintShell shell;
    // No window is opened at start. test_print answers "no window" and print_role answers "no main
    // window"; the callback passed to print_role fails the test if print_role ever calls it.
    shell.open_main = false;
    shell.map({.documents = "Front Desk"});
    auto h = shell.started();
    std::vector<std::string> answers;
    auto record = [&](std::expected<void, std::string> r) { answers.push_back(r ? "ok" : r.error()); };
    test_print(h.handle(), shell.dir, "documents", record);
    print_role(h.handle(), shell.dir, "documents", [](const trellis::AppHandle&) { FAIL(); }, record);
    EXPECT_EQ(answers, (std::vector<std::string>{"no window", "no main window"}));
}

TEST(PrintRole, TheStoredNameIsHandedToTheRoutineAsStoredAndItsOutcomeAnsweredUnchanged) {
    // Leading and trailing spaces plus a non-ASCII character show that the name reaches the fake
    // byte for byte.
    const std::string stored = " Not Installed \xe2\x91\xa0 ";
    PrintShell shell;
    shell.map({.receipts = stored});
    auto h = shell.started();
    auto* main = h.window("main");
    auto& fake = main->webview2();

    auto printed = call(main, "print_role", "receipts");
    ASSERT_EQ(fake.prints().size(), 1u);
    EXPECT_EQ(fake.prints()[0].printer_name, stored);
    ASSERT_TRUE(fake.complete(0, webview2::S_OK, 1));
    h.run_until_idle();
    EXPECT_EQ(printed->value(), "print did not complete (status 1)");

    // Makes the ICoreWebView2_16 query fail; the answer carries the system message and the hex
    // code. The role is mapped, so no settings window opens.
    fake.set_step(webview2::Step::query_webview2_16, {webview2::E_NOINTERFACE});
    EXPECT_EQ(call(main, "print_role", "receipts")->value(),
              "ICoreWebView2_16 (Print) unavailable: No such interface supported (0x80004002)");
    EXPECT_EQ(shell.settings_opened, 0);
}

TEST(PrintRole, ANewMappingIsUsedByTheNextPrint) {
    PrintShell shell;
    shell.map({.documents = "Front Desk"});
    auto h = shell.started();
    auto* main = h.window("main");
    auto& fake = main->webview2();
    auto set_labels = [&](const std::string& name) {
        AppConfig config = load_config(shell.dir);
        config.printers.labels = name;
        ASSERT_TRUE(save_config(config, shell.dir));
    };

    EXPECT_EQ(call(main, "print_role", "labels")->value(), "no printer mapped for labels");
    set_labels("Label Zebra");
    auto first = call(main, "print_role", "labels");
    // The config is read again for each print, so the second print gets the new name while the
    // first is still pending.
    set_labels("Label Two");  // while the first print waits
    auto second = call(main, "print_role", "labels");
    ASSERT_EQ(fake.prints().size(), 2u);
    EXPECT_EQ(fake.prints()[0].printer_name, "Label Zebra");
    EXPECT_EQ(fake.prints()[1].printer_name, "Label Two");
    set_labels("");
    EXPECT_EQ(call(main, "print_role", "labels")->value(), "no printer mapped for labels");
    EXPECT_EQ(fake.prints().size(), 2u);
}

TEST(PrintRole, TwoHundredPrintsInFlightEachSettleOnceWithTheirOwnOutcomeWhileOtherCallsAnswer) {
    constexpr std::size_t count = 200;
    PrintShell shell;
    shell.map({.documents = "Front Desk"});
    auto h = shell.started();
    auto* main = h.window("main");
    auto& fake = main->webview2();
    std::vector<std::shared_ptr<const CallResult>> prints;
    for (std::size_t i = 0; i < count; ++i) prints.push_back(call(main, "print_role", "documents"));
    ASSERT_EQ(fake.pending_completions(), count);

    auto ping = main->invoke("ping");
    EXPECT_TRUE(ping->resolved()) << "the loop answers other calls while 200 prints wait";
    for (const auto& p : prints) ASSERT_FALSE(p->settled());

    // Odd prints complete, last first, with a status of their own; even ones never hear back.
    for (std::size_t i = count; i-- > 0;) {
        if (i % 2 == 0) continue;
        // The status is i % 3: for example, i = 9 gives 0 and resolves, while i = 7 gives "status
        // 1" and i = 5 gives "status 2".
        ASSERT_TRUE(fake.complete(i, webview2::S_OK, static_cast<int>(i % 3)));
    }
    h.run_until_idle();
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        if (i % 2 == 0) {
            EXPECT_FALSE(prints[i]->settled());
        } else if (i % 3 == 0) {
            EXPECT_TRUE(prints[i]->resolved());
        } else {
            EXPECT_EQ(prints[i]->value(), "print did not complete (status " + std::to_string(i % 3) + ")");
        }
    }
    // Advancing past print_limit times out only the even prints, which never heard back. Every
    // print must still have exactly one answer, including those that had already settled.
    h.advance(print_limit);
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 2 == 0) {
            EXPECT_EQ(prints[i]->value(), "print timed out") << i;
        }
        EXPECT_EQ(prints[i]->answers(), 1) << i;
    }
}

}  // namespace
}  // namespace varnix::testing
