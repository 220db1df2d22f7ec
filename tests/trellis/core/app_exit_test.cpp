/*
 * Tests how the application's event loop ends. It ends with an explicit exit code posted from the
 * loop or sent from another thread, or with 0 once the last window closes. A setup hook error
 * gives 101 with its message on stderr. An exception from any program callback run inside the loop
 * gives 101, a single stderr line, and nothing further runs. Further tests cover
 * cleanup_before_exit, which closes windows and the tray without ending the loop and can be called
 * from a worker thread; an exit through a handle whose application is gone ends the process with
 * the requested code.
 */
#include <stdexcept>
#include <thread>

#include "tests/trellis/core/framework_fixture.h"
#include "trellis/core/tray.h"

namespace trellis::testing {
namespace {

using namespace std::chrono_literals;

TEST(Exit, AnExitRequestEndsTheLoopWithItsCode) {
    Shell shell;
    shell.on_setup = [](AppHandle& app) -> std::expected<void, std::string> {
        if (auto w = opens({"main"})(app); !w) return w;
        // The exit is queued onto the loop rather than called inside setup; run() then returns the
        // code given to exit.
        app.post([app] { app.exit(7); });
        return {};
    };
    EXPECT_EQ(shell.app().run(), 7);
}

TEST(Exit, AnExitFromAnotherThreadReachesTheLoop) {
    Shell shell;
    std::thread worker;
    shell.on_setup = [&](AppHandle& app) -> std::expected<void, std::string> {
        // The handle is captured by value and exit is called off the UI thread; the loop still
        // returns code 3, and the thread is joined only after run returns.
        worker = std::thread([app] { app.exit(3); });
        return {};
    };
    EXPECT_EQ(shell.app().run(), 3);
    worker.join();
}

TEST(Exit, ClosingTheLastWindowEndsWithZero) {
    Shell shell;
    shell.on_setup = opens({"main", "setup"});
    auto h = shell.started();
    // user_close acts as the user closing a window; exit_code stays empty while any window remains
    // open.
    h.window("main")->user_close();
    EXPECT_EQ(h.exit_code(), std::nullopt) << "one window is still open";
    h.window("setup")->user_close();
    EXPECT_EQ(h.exit_code(), 0);
}

TEST(Exit, AStartUpHookErrorIsReportedAndEndsWith101) {
    Shell shell;
    // Setup returns an error instead of throwing; run prints the message to stderr and returns
    // 101.
    shell.on_setup = [](AppHandle&) -> std::expected<void, std::string> { return std::unexpected("no tray today"); };
    auto app = shell.app();
    ::testing::internal::CaptureStderr();
    int code = app.run();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    EXPECT_NE(err.find("no tray today"), std::string::npos) << err;
}

// Every way the program's code runs inside the loop: each throws once.
enum class Callback { setup, handler, posted, menu, wait_done };

class ThrowingCallback : public ::testing::TestWithParam<Callback> {};

TEST_P(ThrowingCallback, EndsTheProcessWith101AndOneLine) {
    Shell shell;
    const Callback where = GetParam();
    bool ran_after = false;
    shell.on_setup = [&](AppHandle& app) -> std::expected<void, std::string> {
        if (where == Callback::setup) throw std::runtime_error("boom in setup");
        if (auto w = opens({"main"})(app); !w) return w;
        if (where == Callback::posted) {
            app.post([] { throw std::runtime_error("boom in posted work"); });
            // Queued behind the throwing post; ran_after staying false shows that queued work is
            // dropped once a callback has thrown.
            app.post([&] { ran_after = true; });
        }
        if (where == Callback::menu) {
            auto item = MenuItem::create(app, "go", "Go", true);
            auto menu = Menu::with_items(app, {*item});
            auto tray = TrayIconBuilder()
                            .menu(*menu)
                            .on_menu_event([](const AppHandle&, MenuEvent) { throw std::runtime_error("boom in menu"); })
                            .build(app);
            if (!tray) return std::unexpected(tray.error());
        }
        if (where == Callback::wait_done) {
            auto [tx, rx] = make_result_channel<int>();
            // Whatever outcome the wait gets, its callback throws; the 10 ms advance below lets it
            // run.
            app.wait_for(std::move(rx), 10ms, [](std::expected<int, RecvError>) { throw std::runtime_error("boom in wait"); });
        }
        return {};
    };
    // The handler throws std::logic_error rather than runtime_error, so the check does not depend
    // on the exception type.
    shell.on_call = [](Invoke&) -> bool { throw std::logic_error("boom in handler"); };

    // Built with the harness directly, not with started(), so stderr capture begins before start
    // runs setup.
    auto h = headless::Harness::build(shell.builder(), test_context());
    ASSERT_TRUE(h);
    ::testing::internal::CaptureStderr();
    h->start();
    // Only the case under test triggers its callback here; the setup and posted cases have already
    // thrown during start.
    if (where == Callback::handler) h->window("main")->invoke("get_config");
    if (where == Callback::menu) h->tray()->choose("go");
    if (where == Callback::wait_done) h->advance(10ms);
    std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(h->exit_code(), 101);
    EXPECT_NE(err.find("boom in"), std::string::npos) << err;
    // Exactly one newline: the failure is reported once, on a single line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(ran_after) << "nothing of the program runs once the loop is ending";
}

INSTANTIATE_TEST_SUITE_P(Loop, ThrowingCallback,
                         ::testing::Values(Callback::setup, Callback::handler, Callback::posted, Callback::menu,
                                           Callback::wait_done));

// Clean-up removes the window and the tray icon but, unlike a user closing the last window, sets
// no exit code.
TEST(Exit, CleanUpClosesWindowsAndTrayWithoutTheLastWindowRule) {
    Shell shell;
    shell.on_setup = [](AppHandle& app) -> std::expected<void, std::string> {
        if (auto w = opens({"main"})(app); !w) return w;
        auto menu = Menu::with_items(app, {});
        return done(TrayIconBuilder().menu(*menu).build(app));
    };
    auto h = shell.started();
    ASSERT_NE(h.tray(), nullptr);
    h.handle().cleanup_before_exit();
    EXPECT_EQ(h.window("main"), nullptr);
    EXPECT_EQ(h.tray(), nullptr);
    EXPECT_EQ(h.exit_code(), std::nullopt) << "the clean-up alone does not end the loop";
}

TEST(Exit, CleanUpFromAWorkerThreadRunsOnTheLoopAndReturns) {
    Shell shell;
    std::thread worker;
    shell.on_setup = [&](AppHandle& app) -> std::expected<void, std::string> {
        if (auto w = opens({"main"})(app); !w) return w;
        worker = std::thread([app] {
            // Called on the worker while the loop runs; the exit is posted only once it has
            // returned.
            app.cleanup_before_exit();
            app.post([app] { app.exit(0); });
        });
        return {};
    };
    auto app = shell.app();
    // The backend reference is taken before run so the window list can be read after the loop
    // ends; the window is still listed, but closed.
    auto& backend = static_cast<headless::HeadlessBackend&>(app.backend());
    EXPECT_EQ(app.run(), 0);
    worker.join();
    ASSERT_EQ(backend.windows().size(), 1u);
    EXPECT_FALSE(backend.windows()[0]->open());
}

TEST(ExitDeath, AnExitThatCannotReachALoopEndsTheProcessWithItsCode) {
    // The threadsafe style re-runs the test binary for the death test, which suits a process that
    // starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The shell is destroyed in the inner block, so handle.exit(4) has no loop to reach and must
    // end the process itself with 4.
    EXPECT_EXIT(
        {
            AppHandle handle;
            {
                Shell shell;
                handle = shell.app().handle();
            }
            handle.exit(4);
        },
        ::testing::ExitedWithCode(4), "");
}

}  // namespace
}  // namespace trellis::testing
