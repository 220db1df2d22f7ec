/*
 * Tests the application-level API on the headless harness. It covers window creation with unique
 * labels, operations through Window handles and the default icon, along with UI-thread-only rules
 * and tray menus. It also covers an AppHandle that outlives its application, the config directory,
 * the worker runtime, plugin registration and the result channel itself. Most tests build a Shell,
 * start it through the harness, and compare what the handle reports with what the harness window,
 * tray or backend recorded.
 */
#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "tests/trellis/core/framework_fixture.h"
#include "platform/known_folders/known_folders.h"
#include "trellis/core/plugin.h"
#include "trellis/core/result_channel.h"
#include "trellis/core/runtime.h"
#include "trellis/core/tray.h"

namespace trellis::testing {
namespace {

using namespace std::chrono_literals;

TEST(Windows, LabelsAreUniqueAndLookUpFindsTheOpenOne) {
    Shell shell;
    std::optional<std::expected<Window, std::string>> second;
    shell.on_setup = [&](AppHandle& app) -> std::expected<void, std::string> {
        if (auto w = opens({"main"})(app); !w) return w;
        // A second build with the label main fails with an error naming the label, and only one
        // window exists.
        second = WindowBuilder(app, "main", WindowUrl::app("index.html")).build();
        return {};
    };
    auto h = shell.started();
    ASSERT_TRUE(second && !*second);
    EXPECT_NE(second->error().find("main"), std::string::npos);
    EXPECT_EQ(h.backend().windows().size(), 1u);
    EXPECT_TRUE(h.handle().get_window("main"));
    EXPECT_FALSE(h.handle().get_window("setup"));
    // Lookup by label is case-sensitive.
    EXPECT_FALSE(h.handle().get_window("Main"));
}

TEST(Windows, OperationsReachTheWebViewAndFailOnceItIsClosed) {
    Shell shell;
    shell.on_setup = opens({"main", "setup"});
    auto h = shell.started();
    auto window = *h.handle().get_window("main");
    auto* sim = h.window("main");

    ASSERT_TRUE(window.navigate(*Url::parse("https://aldray.shop.test/")));
    EXPECT_EQ(sim->navigations(), std::vector<std::string>{"https://aldray.shop.test/"});
    EXPECT_EQ(sim->url(), "https://aldray.shop.test/");
    ASSERT_TRUE(window.eval("location.reload()"));
    EXPECT_EQ(sim->evaluated(), std::vector<std::string>{"location.reload()"});
    ASSERT_TRUE(window.minimize());
    EXPECT_EQ(window.is_minimized(), true);
    ASSERT_TRUE(window.set_focus());
    EXPECT_EQ(sim->focus_requests(), 1u);
    ASSERT_TRUE(window.set_fullscreen(true));
    EXPECT_EQ(window.is_fullscreen(), true);

    // Scripts navigate to fail with the given text, which the handle returns as its error.
    sim->fail(headless::WindowSim::Op::navigate, "navigation refused");
    EXPECT_EQ(window.navigate(*Url::parse("https://x.shop.test/")), std::unexpected(std::string("navigation refused")));

    ASSERT_TRUE(window.close());
    // The close takes effect on the loop, hence run_until_idle before the lookup; setup stays
    // open, so no exit code is set.
    h.run_until_idle();
    EXPECT_FALSE(h.handle().get_window("main"));
    EXPECT_FALSE(window.minimize()) << "a closed window's handle fails";
    EXPECT_EQ(h.exit_code(), std::nullopt);

    // A new window with the old label is not the old handle's window.
    ASSERT_TRUE(WindowBuilder(h.handle(), "main", WindowUrl::app("index.html")).build());
    EXPECT_FALSE(window.minimize());
}

TEST(Windows, CarryTheApplicationsDefaultIcon) {
    Shell shell;
    shell.on_setup = opens({"main", "setup"});
    auto h = shell.started();
    for (const char* label : {"main", "setup"}) {
        ASSERT_NE(h.window(label), nullptr) << label;
        // Each window carries the context's default_window_icon; the second harness below shows
        // that with the icon reset, windows get none.
        EXPECT_EQ(h.window(label)->options().icon, test_context().default_window_icon) << label;
    }

    auto without_icon = test_context();
    without_icon.default_window_icon.reset();
    // A second harness from the same builder, with a context that has no default icon.
    auto plain = headless::Harness::build(shell.builder(), std::move(without_icon));
    ASSERT_TRUE(plain) << plain.error();
    plain->start();
    ASSERT_NE(plain->window("main"), nullptr);
    EXPECT_EQ(plain->window("main")->options().icon, std::nullopt);
}

TEST(Windows, OperationsOffTheUiThreadFail) {
    Shell shell;
    auto h = shell.started();
    // started() leaves a main window open here even though this test sets no on_setup.
    auto window = *h.handle().get_window("main");
    // The handle and the lookup are both used from a std::async thread, and both fail there.
    auto off = std::async(std::launch::async, [&] { return window.minimize(); }).get();
    EXPECT_FALSE(off);
    auto none = std::async(std::launch::async, [&] { return h.handle().get_window("main").has_value(); }).get();
    EXPECT_FALSE(none);
}

TEST(Tray, AChosenItemReachesTheHandlerOnTheUiThread) {
    Shell shell;
    std::vector<std::string> chosen;
    bool on_ui_thread = true;
    shell.on_setup = [&](AppHandle& app) -> std::expected<void, std::string> {
        // The third argument is the enabled flag: version is disabled and quit is enabled.
        auto label = MenuItem::create(app, "version", "Shell 1.2.3", false);
        auto quit = MenuItem::create(app, "quit", "Quit", true);
        auto menu = Menu::with_items(app, {*label, *quit});
        return done(TrayIconBuilder()
            .icon(*app.default_window_icon())
            .menu(*menu)
            .on_menu_event([&](const AppHandle& handle, MenuEvent event) {
                // Stays true only if every handler call ran on the UI thread.
                on_ui_thread = on_ui_thread && handle.on_ui_thread();
                chosen.push_back(event.id);
                if (event.id == "quit") handle.exit(0);
            })
            .build(app));
    };
    auto h = shell.started();
    auto* tray = h.tray();
    ASSERT_NE(tray, nullptr);
    ASSERT_EQ(tray->items().size(), 2u);
    EXPECT_FALSE(tray->items()[0].enabled);
    EXPECT_EQ(tray->icon(), test_context().default_window_icon);

    // choose returns false for a disabled item or an unknown id, and the handler is not called.
    EXPECT_FALSE(tray->choose("version")) << "a disabled item can't be chosen";
    EXPECT_FALSE(tray->choose("nothing"));
    EXPECT_TRUE(chosen.empty());
    EXPECT_TRUE(tray->choose("quit"));
    EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
    EXPECT_TRUE(on_ui_thread);
    EXPECT_EQ(h.exit_code(), 0);
    EXPECT_EQ(h.tray(), nullptr) << "the exit clean-up removed the icon";
}

TEST(Tray, BuildFailuresReachTheCaller) {
    Shell shell;
    std::optional<std::expected<TrayIcon, std::string>> built;
    shell.on_setup = [&](AppHandle& app) -> std::expected<void, std::string> {
        built = TrayIconBuilder().build(app);
        return {};
    };
    auto h = headless::Harness::build(shell.builder(), test_context());
    ASSERT_TRUE(h);
    // The failure is armed before start so the build in setup hits it; the backend's text becomes
    // the build error.
    h->backend().fail_next_tray("no status notifier");
    h->start();
    ASSERT_TRUE(built && !*built);
    EXPECT_EQ(built->error(), "no status notifier");
}

TEST(Handle, OutlivesTheApplicationSafely) {
    // A default handle, assigned while the application runs and used after the shell is destroyed.
    AppHandle handle;
    {
        Shell shell;
        auto h = shell.started();
        handle = h.handle();
        // manage stores an int; state<int> still returns it after the application is gone.
        EXPECT_TRUE(handle.manage(42));
    }
    // post returns false and never runs the work once the application is gone.
    EXPECT_FALSE(handle.post([] { FAIL() << "nothing runs once the application is gone"; }));
    EXPECT_FALSE(handle.get_window("main"));
    EXPECT_EQ(handle.config().identifier, "test.example.shell");
    EXPECT_EQ(*handle.state<int>(), 42);
    handle.cleanup_before_exit();  // returns at once
    auto [tx, rx] = make_result_channel<int>();
    tx.send(1);
    std::optional<std::expected<int, RecvError>> got;
    // With a value already queued and no loop, the callback runs before wait_for returns.
    handle.wait_for(std::move(rx), 1s, [&](auto r) { got = r; });
    EXPECT_EQ(got, (std::expected<int, RecvError>(1)));
}

TEST(ConfigDir, IsTheRoamingFolderJoinedWithTheIdentifierOrAnError) {
    Shell shell;
    auto h = shell.started();
    // The variable is process-wide, so it is saved here and restored at the end.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", "/tmp/xdg-test", 1);
    // With XDG_CONFIG_HOME set, the result is that folder joined with the configured identifier.
    EXPECT_EQ(h.handle().config_dir(), std::filesystem::path("/tmp/xdg-test/test.example.shell"));
    {
        // Within this block the folder lookup fails and config_dir passes its text through; after
        // the block it succeeds again.
        known_folders::ScopedFailure failing("no roaming folder");
        EXPECT_EQ(h.handle().config_dir(), std::unexpected(std::string("no roaming folder")));
    }
    EXPECT_TRUE(h.handle().config_dir());
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

// The task must run on a thread other than the caller's; the 5 s wait bounds the test if it never
// runs, and the pool must report at least two workers.
TEST(Runtime, SpawnedTasksRunDetachedOnWorkerThreads) {
    std::promise<std::thread::id> ran;
    runtime::spawn([&] { ran.set_value(std::this_thread::get_id()); });
    auto id = ran.get_future();
    ASSERT_EQ(id.wait_for(5s), std::future_status::ready);
    EXPECT_NE(id.get(), std::this_thread::get_id());
    EXPECT_GE(runtime::worker_count(), 2u);
}

TEST(RuntimeDeath, AnExceptionEscapingATaskEndsTheProcessWith101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The sleep keeps the child alive until the worker's exception ends it with 101 and the
    // message on stderr.
    EXPECT_EXIT(
        {
            runtime::spawn([] { throw std::runtime_error("task failed"); });
            std::this_thread::sleep_for(5s);
        },
        ::testing::ExitedWithCode(101), "task failed");
}

// A plugin that records the settings it was initialised with and refuses when refuse is true.
class Recording final : public Plugin {
public:
    std::string_view name() const override { return "recorder"; }
    std::expected<void, std::string> initialize(const AppHandle&, const nlohmann::json& config) override {
        seen = config;
        // value() falls back to false when the key is absent.
        if (config.value("refuse", false)) return std::unexpected(std::string("bad settings"));
        return {};
    }
    nlohmann::json seen;
};

TEST(Plugins, RegisterOnceWithTheirSettingsFromTheConfiguration) {
    auto context = test_context();
    // The settings stored under the plugin's name in config.plugins are what initialize receives.
    context.config.plugins["recorder"] = {{"endpoint", "https://x.test"}};
    Shell shell;
    auto h = headless::Harness::build(shell.builder(), std::move(context));
    ASSERT_TRUE(h);
    h->start();
    auto plugin = std::make_shared<Recording>();
    ASSERT_TRUE(h->handle().register_plugin(plugin));
    EXPECT_EQ(plugin->seen, nlohmann::json({{"endpoint", "https://x.test"}}));
    EXPECT_EQ(h->handle().plugin("recorder"), plugin);
    // A second plugin with the same name is refused.
    EXPECT_FALSE(h->handle().register_plugin(std::make_shared<Recording>()));
}

TEST(Plugins, AnInitialisationErrorIsTheRegistrationsError) {
    auto context = test_context();
    context.config.plugins["recorder"] = {{"refuse", true}};
    Shell shell;
    auto h = headless::Harness::build(shell.builder(), std::move(context));
    h->start();
    // The error from initialize comes back unchanged, and the plugin is not kept.
    EXPECT_EQ(h->handle().register_plugin(std::make_shared<Recording>()), std::unexpected(std::string("bad settings")));
    EXPECT_EQ(h->handle().plugin("recorder"), nullptr);
}

TEST(ResultChannel, QueuesInOrderAndReportsClosingAndTheDeadline) {
    auto [tx, rx] = make_result_channel<int>();
    // A copied sender; the channel closes only once both copies are gone.
    auto tx2 = tx;
    EXPECT_EQ(rx.try_receive(), std::unexpected(RecvError::empty));
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(tx2.send(2));
    {
        auto gone = std::move(tx);
        auto also_gone = std::move(tx2);
    }
    EXPECT_EQ(rx.try_receive(), 1) << "queued values come before the closing";
    // A deadline already passed still returns a queued value rather than timeout.
    EXPECT_EQ(rx.receive_until(std::chrono::steady_clock::now()), 2);
    // Once drained with no senders left, the receiver reports closed, even with an hour-long
    // deadline.
    EXPECT_EQ(rx.try_receive(), std::unexpected(RecvError::closed));
    EXPECT_EQ(rx.receive_until(std::chrono::steady_clock::now() + 1h), std::unexpected(RecvError::closed));
}

TEST(ResultChannel, ReceiveUntilWaitsForAnotherThreadOrTheDeadline) {
    auto [tx, rx] = make_result_channel<std::string>();
    // With no value and no closing while tx is still held, the 10 ms deadline gives timeout.
    EXPECT_EQ(rx.receive_until(std::chrono::steady_clock::now() + 10ms), std::unexpected(RecvError::timeout));
    std::thread sender([tx = std::move(tx)] { tx.send("hello"); });
    EXPECT_EQ(rx.receive_until(std::chrono::steady_clock::now() + 10s), "hello");
    sender.join();
}

TEST(ResultChannel, ASendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = make_result_channel<int>();
    { auto gone = std::move(rx); }
    // Send returns false once the receiving end is destroyed.
    EXPECT_FALSE(tx.send(1));
}

}  // namespace
}  // namespace trellis::testing
