/*
 * Checks start-up. Without a config, the main window shows the settings page with the framework's
 * page scripts and the bridge, and nothing is written. A configured store opens its site. A store
 * that makes no URL ends start-up with 101 before any window or tray exists. Without a roaming
 * folder, the current directory is the config directory. The tray lists seven items under the
 * context's icon, and a window or tray that the backend refuses ends start-up.
 */
#include <unistd.h>

#include <gmock/gmock.h>

#include "platform/known_folders/known_folders.h"
#include "tests/src/shell_fixture.h"
#include "config/config_dir.h"
#include "trellis/core/context.h"

namespace varnix::testing {
namespace {

using ::testing::HasSubstr;

TEST_F(ShellTest, WithoutConfigTheMainWindowShowsTheSettingsPageAndNothingIsWritten) {
    auto h = started();
    // No exit code means the program is still running after start.
    EXPECT_EQ(h.exit_code(), std::nullopt);
    ASSERT_EQ(h.backend().windows().size(), 1u);
    auto* main = h.window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->url(), settings_page);
    // The page served is the embedded setup.html asset itself.
    EXPECT_EQ(main->served(), embedded_assets().get("/setup.html"));
    EXPECT_TRUE(main->maximized());
    EXPECT_EQ(main->title(), "Varnix");
    EXPECT_EQ(main->options().inner_size, std::nullopt) << "size keeps the framework's default";

    // The framework's page scripts, then exactly one of ours: the bridge as the asset table has it.
    auto context = build_app_context(embedded_assets());
    EXPECT_EQ(main->options().icon, context.default_window_icon) << "the window shows the program's 16-pixel icon";
    // The framework's page scripts come first, then the bridge, taken as the asset table holds it.
    auto expected = context.page_api_scripts;
    expected.push_back(*embedded_assets().get("/bridge.js"));
    EXPECT_EQ(main->document_scripts(), expected);

    // ConfigDir is managed state that points at the fixture's folder, even though nothing exists
    // there yet.
    auto dir = h.handle().state<ConfigDir>();
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->path, config_dir());
    EXPECT_FALSE(std::filesystem::exists(config_dir())) << "start-up neither creates the directory nor the file";
}

TEST_F(ShellTest, AConfiguredStoreOpensItsSiteAsRead) {
    struct Case {
        std::optional<std::string> store;
        std::string base_domain;
        std::string address;
    };
    const Case cases[] = {
        {"kessick", build::store_base_domain, store_site("kessick")},
        // Not one of the four stores, but a URL all the same.
        {"brandnew", build::store_base_domain, store_site("brandnew")},
        {"lumvale", "Example.TEST", "https://lumvale.example.test/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.store + "." + c.base_domain);
        AppConfig config;
        config.store = c.store;
        config.base_domain = c.base_domain;
        write_config(config);
        auto h = started();
        ASSERT_NE(h.window("main"), nullptr);
        EXPECT_EQ(h.window("main")->url(), c.address);
        EXPECT_TRUE(h.window("main")->maximized());
        EXPECT_EQ(h.window("main")->title(), "Varnix");
    }
}

TEST_F(ShellTest, AStoreAddressThatIsNoUrlEndsStartUpBeforeAnyWindowOrTray) {
    // Each string is written as the store, and each must end start-up with code 101 and a "store
    // url: " message.
    for (const char* store : {"kes sick", "kessick:", "a<b"}) {
        SCOPED_TRACE(store);
        AppConfig config;
        config.store = store;
        write_config(config);
        ::testing::internal::CaptureStderr();
        auto h = started();
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(h.exit_code(), 101);
        EXPECT_THAT(err, HasSubstr("store url: "));
        EXPECT_TRUE(h.backend().windows().empty());
        EXPECT_TRUE(h.backend().trays().empty());
    }
}

// Makes dir the process's current directory while it lives.
class ScopedCurrentDir {
public:
    // The old path is taken before the change, so the destructor can go back to it.
    explicit ScopedCurrentDir(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCurrentDir() { std::filesystem::current_path(old_); }
    // Copying is deleted so the directory is restored only once.
    ScopedCurrentDir(const ScopedCurrentDir&) = delete;
    ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

private:
    std::filesystem::path old_;
};

TEST_F(ShellTest, WithoutARoamingFolderTheCurrentDirectoryHoldsTheConfiguration) {
    // Known-folder lookups fail while this lives, so the config directory falls back to ".", which
    // is the temporary folder made current below.
    known_folders::ScopedFailure no_roaming("no roaming folder in this test");
    ScopedCurrentDir cwd(roaming());
    AppConfig config;
    config.store = "halcombe";
    write_bytes(roaming() / "config.json", "{\"store\": \"halcombe\"}");

    auto h = started();
    auto dir = h.handle().state<ConfigDir>();
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->path, std::filesystem::path("."));
    ASSERT_NE(h.window("main"), nullptr);
    EXPECT_EQ(h.window("main")->url(), store_site("halcombe"));

    ASSERT_TRUE(h.tray()->choose("settings"));
    auto call = h.window("setup")->invoke("set_store", {{"store", "aldray"}});
    config.store = "aldray";
    // The save goes to the current directory, so the record loads from the roaming folder itself.
    EXPECT_EQ(load_config(roaming()), config) << text_of(call);
}

TEST_F(ShellTest, TrayMenuListsTheSevenItemsUnderTheContextsIcon) {
    auto h = started();
    auto* tray = h.tray();
    ASSERT_NE(tray, nullptr);
    std::vector<std::tuple<std::string, std::string, bool>> items;
    for (const auto& item : tray->items()) items.emplace_back(item.id, item.text, item.enabled);
    // The version item shows the version text and is the only disabled item.
    const std::vector<std::tuple<std::string, std::string, bool>> expected = {
        {"version", "Varnix 0.2.1", false},     {"settings", "Settings", true},
        {"reload", "Reload", true},             {"fullscreen", "Toggle full screen", true},
        {"minimize", "Minimize", true},         {"switch", "Switch store", true},
        {"quit", "Quit", true},
    };
    EXPECT_EQ(items, expected);
    EXPECT_EQ(tray->icon(), build_app_context(embedded_assets()).default_window_icon);

    auto no_icon = offline_context();
    // With no default icon in the context, the tray still appears, without an icon.
    no_icon.default_window_icon.reset();
    auto plain = built(std::move(no_icon));
    plain.start();
    ASSERT_NE(plain.tray(), nullptr);
    EXPECT_EQ(plain.tray()->icon(), std::nullopt);
}

TEST_F(ShellTest, AWindowOrTrayTheBackendRefusesEndsStartUp) {
    using Backend = trellis::headless::HeadlessBackend;
    struct Case {
        // Points at the backend method that makes the next window or tray creation fail with the
        // given text.
        void (Backend::*fail)(std::string);
        const char* text;
    };
    for (const auto& c : {Case{&Backend::fail_next_window, "no display"}, Case{&Backend::fail_next_tray, "no status notifier"}}) {
        SCOPED_TRACE(c.text);
        auto h = built();
        (h.backend().*c.fail)(c.text);
        ::testing::internal::CaptureStderr();
        h.start();
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(c.text));
        EXPECT_EQ(h.exit_code(), 101);
        // Neither failure leaves a tray behind.
        EXPECT_TRUE(h.backend().trays().empty());
    }
}

}  // namespace
}  // namespace varnix::testing
