/*
 * These tests drive the tray menu of a started headless shell by choosing items by id, then check
 * the simulated windows, the backend's window list and the exit code. "settings" and "switch"
 * share one "setup" window: they open it if it is absent and otherwise bring it forward. "reload",
 * "fullscreen" and "minimize" act only on "main". Window errors, a closed main window and ids
 * outside the menu leave the program running. "quit" ends it with code 0.
 */
#include "tests/src/shell_fixture.h"
#include "src/tray_menu.h"

namespace varnix::testing {
namespace {

using trellis::headless::WindowSim;

TEST_F(ShellTest, SettingsAndSwitchStoreOpenOneSettingsWindow) {
    auto h = started();
    for (const char* item : {"settings", "switch"}) {
        SCOPED_TRACE(item);
        // A fresh program for each item, so that the item is the first choice there and has to
        // build the window itself.
        auto other = started();
        ASSERT_TRUE(other.tray()->choose(item));
        auto* setup = other.window("setup");
        ASSERT_NE(setup, nullptr);
        EXPECT_EQ(setup->url(), settings_page);
        EXPECT_EQ(setup->title(), "Varnix \xE2\x80\x94 Settings");
        EXPECT_EQ(setup->options().inner_size, (trellis::LogicalSize{560, 640}));
        EXPECT_FALSE(setup->maximized());
        // The settings window carries only the page API scripts of the application context, with
        // nothing added for printing.
        EXPECT_EQ(setup->document_scripts(), build_app_context(embedded_assets()).page_api_scripts)
            << "no page print bridge in the settings window";
        // Building a window is not a focus request; only a choice that finds the window already
        // open counts as one.
        EXPECT_EQ(setup->focus_requests(), 0u);
    }

    // Whichever item is chosen next, the open window comes to the front; no second one opens.
    ASSERT_TRUE(h.tray()->choose("settings"));
    ASSERT_TRUE(h.tray()->choose("switch"));
    ASSERT_TRUE(h.tray()->choose("settings"));
    // One main window plus one setup window. The first choice built the setup window and the next
    // two only focused it, which gives 2 focus requests.
    EXPECT_EQ(h.backend().windows().size(), 2u);
    EXPECT_EQ(h.window("setup")->focus_requests(), 2u);

    // Once closed, the next choice opens a fresh one.
    h.window("setup")->user_close();
    // The backend's list still holds the closed window, so a fresh one makes 3 entries.
    ASSERT_TRUE(h.tray()->choose("switch"));
    EXPECT_EQ(h.backend().windows().size(), 3u);
    EXPECT_NE(h.window("setup"), nullptr);
}

TEST_F(ShellTest, ASettingsWindowThatCannotBeBuiltIsDropped) {
    auto h = started();
    // The next window build fails. The choice still reports success, no window stays behind, the
    // program keeps running and the next choice tries again.
    h.backend().fail_next_window("no more windows");
    ASSERT_TRUE(h.tray()->choose("settings"));
    EXPECT_EQ(h.window("setup"), nullptr);
    EXPECT_EQ(h.exit_code(), std::nullopt);
    ASSERT_TRUE(h.tray()->choose("settings"));
    EXPECT_NE(h.window("setup"), nullptr);
}

TEST_F(ShellTest, WindowItemsActOnTheMainWindow) {
    auto h = started();
    auto* main = h.window("main");
    ASSERT_TRUE(h.tray()->choose("reload"));
    // Reload runs location.reload() in the page, which counts a second load and leaves the URL
    // unchanged.
    EXPECT_EQ(main->evaluated(), std::vector<std::string>{"location.reload()"});
    EXPECT_EQ(main->loads(), 2u);
    EXPECT_EQ(main->url(), settings_page);

    ASSERT_TRUE(h.tray()->choose("fullscreen"));
    EXPECT_TRUE(main->fullscreen());
    ASSERT_TRUE(h.tray()->choose("fullscreen"));
    EXPECT_FALSE(main->fullscreen());
    // Whatever put the window into full screen, the item takes it out.
    main->set_fullscreen(true);
    ASSERT_TRUE(h.tray()->choose("fullscreen"));
    EXPECT_FALSE(main->fullscreen());

    ASSERT_TRUE(h.tray()->choose("minimize"));
    EXPECT_TRUE(main->minimized());
    EXPECT_EQ(h.exit_code(), std::nullopt);
}

TEST_F(ShellTest, WindowErrorsAreDroppedAndAnUnreadableStateCountsAsNotFullScreen) {
    auto h = started();
    auto* main = h.window("main");
    main->set_fullscreen(true);
    // Reading the state fails and the item takes it as "not full screen", so it asks for full
    // screen, which the window already has.
    main->fail(WindowSim::Op::is_fullscreen, "state unknown");
    ASSERT_TRUE(h.tray()->choose("fullscreen"));
    EXPECT_TRUE(main->fullscreen()) << "taken as not full screen, so set on";

    // With every remaining operation refused, each choice still succeeds and nothing changes: the
    // load count stays at 1.
    for (auto op : {WindowSim::Op::eval, WindowSim::Op::minimize, WindowSim::Op::set_fullscreen})
        main->fail(op, "refused");
    for (const char* item : {"reload", "minimize", "fullscreen"}) ASSERT_TRUE(h.tray()->choose(item));
    EXPECT_EQ(main->loads(), 1u);
    EXPECT_FALSE(main->minimized());
    EXPECT_EQ(h.exit_code(), std::nullopt);
    EXPECT_NE(h.window("main"), nullptr);
}

TEST_F(ShellTest, WithTheMainWindowClosedOnlySettingsAndQuitStillAct) {
    auto h = started();
    ASSERT_TRUE(h.tray()->choose("settings"));
    // The first window in the backend's list is main, built at start-up.
    auto main = h.backend().windows().front();
    main->user_close();
    ASSERT_FALSE(main->open());
    EXPECT_EQ(h.exit_code(), std::nullopt) << "the settings window keeps the program running";

    // These items need main. With main closed they do nothing, and they are not passed on to the
    // setup window.
    for (const char* item : {"reload", "fullscreen", "minimize"}) ASSERT_TRUE(h.tray()->choose(item));
    EXPECT_TRUE(main->evaluated().empty());
    EXPECT_FALSE(main->fullscreen());
    EXPECT_FALSE(main->minimized());
    auto* setup = h.window("setup");
    EXPECT_TRUE(setup->evaluated().empty()) << "nothing is redirected to the settings window";
    EXPECT_FALSE(setup->fullscreen());
    EXPECT_FALSE(setup->minimized());

    ASSERT_TRUE(h.tray()->choose("settings"));
    EXPECT_EQ(setup->focus_requests(), 1u);

    // Quit ends with 0 while the setup window is still open, closes that window and removes the
    // tray.
    ASSERT_TRUE(h.tray()->choose("quit"));
    EXPECT_EQ(h.exit_code(), 0);
    EXPECT_FALSE(setup->open());
    EXPECT_EQ(h.tray(), nullptr);
}

TEST_F(ShellTest, QuitEndsWithZeroAndIdsOutsideTheMenuDoNothing) {
    auto h = started();
    // Ids are matched exactly, so case, a trailing space, an empty id and unknown names are all
    // ignored. These events go straight to the handler, and run_until_idle then runs any work they
    // posted.
    for (const char* id : {"Quit", "quit ", "", "version", "Settings", "full screen"})
        handle_menu_event(h.handle(), trellis::MenuEvent{id});
    h.run_until_idle();
    EXPECT_EQ(h.exit_code(), std::nullopt);
    EXPECT_EQ(h.backend().windows().size(), 1u);
    EXPECT_EQ(h.window("main")->loads(), 1u);
    EXPECT_FALSE(h.window("main")->fullscreen());
    EXPECT_FALSE(h.window("main")->minimized());

    ASSERT_TRUE(h.tray()->choose("quit"));
    EXPECT_EQ(h.exit_code(), 0);
    EXPECT_FALSE(h.backend().windows().front()->open());
}

}  // namespace
}  // namespace varnix::testing
