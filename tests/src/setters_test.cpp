/*
 * Checks set_store and set_printer called from the settings window. A store must be one of the
 * accepted identifiers as sent. A saved store moves the main window to its site. A failed save
 * answers the system's message. Each call maps a printer to exactly one role. A record that would
 * be too large is refused before any write, and an unreadable file gives way to the defaults plus
 * the change. The store is saved before the main window is navigated, so it stays saved when
 * navigation fails. SettersTest adds a helper that starts the program and opens the settings
 * window from the tray, plus a record with every role mapped.
 */
#include <cerrno>
#include <system_error>

#include <gmock/gmock.h>

#include "tests/src/shell_fixture.h"
#include "src/setters.h"

namespace varnix::testing {
namespace {

using json = nlohmann::json;
using trellis::headless::WindowSim;

class SettersTest : public ShellTest {
protected:
    // The main window as configured, and the settings window open beside it.
    trellis::headless::Harness with_settings_window() {
        auto h = started();
        // EXPECT rather than ASSERT, since ASSERT cannot return from a function with a value.
        EXPECT_TRUE(h.tray()->choose("settings"));
        return h;
    }
    // A store and all three roles mapped.
    static AppConfig halcombe_mapped() {
        AppConfig config;
        config.store = "halcombe";
        // By the Printers field order that the cases below rely on: documents "Laser", labels
        // "Zebra", receipts "Epson".
        config.printers = {"Laser", "Zebra", "Epson"};
        return config;
    }
};

TEST_F(SettersTest, AnythingButAStoreIdentifierIsRefusedAndNothingIsTouched) {
    AppConfig config;
    config.store = "halcombe";
    write_config(config);
    std::string file = config_text();
    auto h = with_settings_window();
    // Changed case, surrounding whitespace, a newline, a prefix, the empty string and an unknown
    // identifier are all refused, with the string echoed as sent.
    for (const char* store : {"Kessick", "KESSICK", " kessick", "kessick ", "kessick\n", "kes", "", "brandnew"}) {
        SCOPED_TRACE(store);
        auto call = h.window("setup")->invoke("set_store", {{"store", store}});
        EXPECT_EQ(text_of(call), "rejected " + json("unknown store: " + std::string(store)).dump());
    }
    EXPECT_EQ(config_text(), file);
    EXPECT_TRUE(h.window("main")->navigations().empty());
}

TEST_F(SettersTest, AStoreReplacesTheOldOneAndMovesTheMainWindow) {
    AppConfig config = halcombe_mapped();
    write_config(config);
    auto h = with_settings_window();
    // With a store configured, start-up opens its site in the main window.
    ASSERT_EQ(h.window("main")->url(), store_site("halcombe"));

    auto call = h.window("setup")->invoke("set_store", {{"store", "aldray"}});
    EXPECT_EQ(text_of(call), "ok null");
    config.store = "aldray";
    EXPECT_EQ(load_config(config_dir()), config);
    // Exactly one navigation, to the new store's site.
    EXPECT_EQ(h.window("main")->navigations(), std::vector<std::string>{store_site("aldray")});
    ASSERT_NE(h.window("setup"), nullptr) << "the settings window stays open";
    EXPECT_TRUE(h.window("setup")->navigations().empty());
}

TEST_F(SettersTest, FromTheMainWindowsOwnSettingsPageTheStoreSiteReplacesIt) {
    auto h = started();
    auto* main = h.window("main");
    ASSERT_EQ(main->url(), settings_page);
    // No config, so the main window is on the settings page; set_store then navigates that same
    // window away.
    auto call = main->invoke("set_store", {{"store", "kessick"}});
    EXPECT_EQ(main->url(), store_site("kessick"));
    // The page that made the call is unloaded before the answer settles.
    EXPECT_TRUE(call->answered_after_unload()) << "the page that asked is gone when the answer comes";
    EXPECT_EQ(load_config(config_dir()).store, "kessick");
}

TEST_F(SettersTest, WithTheMainWindowClosedTheStoreIsSavedForTheNextStart) {
    auto h = with_settings_window();
    h.window("main")->user_close();
    ASSERT_EQ(h.window("main"), nullptr);
    auto call = h.window("setup")->invoke("set_store", {{"store", "kessick"}});
    EXPECT_EQ(text_of(call), "ok null");
    EXPECT_EQ(load_config(config_dir()).store, "kessick");
    EXPECT_TRUE(h.window("setup")->navigations().empty());
    h.window("setup")->user_close();
    // Closing the last window ends the program with code 0.
    EXPECT_EQ(h.exit_code(), 0) << "the last window closed";

    // A second start reads the same roaming folder, so the saved store opens straight away.
    auto next = started();
    EXPECT_EQ(next.window("main")->url(), store_site("kessick"));
}

TEST_F(SettersTest, AfterTheSaveTheStoreStaysSavedWhateverTheNavigationDoes) {
    {
        AppConfig config;
        // A space in the base domain makes the store URL invalid after the save has already
        // written the store.
        config.base_domain = "stores example.com";
        write_config(config);
        auto h = with_settings_window();
        auto call = h.window("setup")->invoke("set_store", {{"store", "kessick"}});
        EXPECT_EQ(text_of(call), "rejected \"bad url\"");
        EXPECT_EQ(load_config(config_dir()).store, "kessick");
        EXPECT_TRUE(h.window("main")->navigations().empty());
    }
    {
        write_config(AppConfig{});
        auto h = with_settings_window();
        // The harness fails the main window's next navigate with this text, which becomes the
        // rejection.
        h.window("main")->fail(WindowSim::Op::navigate, "navigation refused");
        auto call = h.window("setup")->invoke("set_store", {{"store", "lumvale"}});
        EXPECT_EQ(text_of(call), "rejected \"navigation refused\"");
        EXPECT_EQ(load_config(config_dir()).store, "lumvale");
        EXPECT_EQ(h.window("main")->url(), settings_page);
    }
}

// The roaming folder is a regular file, so the configuration directory can't be created.
TEST_F(SettersTest, ASaveThatFailsAnswersTheSystemsText) {
    auto file = roaming() / "not-a-folder";
    write_bytes(file, "");
    ::setenv("XDG_CONFIG_HOME", file.c_str(), 1);
    // The expected text is the standard message for ENOTDIR, not a fixed string.
    const std::string not_a_directory = std::generic_category().message(ENOTDIR);

    auto h = with_settings_window();
    auto store = h.window("setup")->invoke("set_store", {{"store", "lumvale"}});
    EXPECT_EQ(text_of(store), "rejected " + json(not_a_directory).dump());
    // A failed save means no navigation.
    EXPECT_EQ(h.window("main")->url(), settings_page);
    EXPECT_TRUE(h.window("main")->navigations().empty());

    auto printer = h.window("setup")->invoke("set_printer", {{"role", "labels"}, {"name", "Zebra"}});
    EXPECT_EQ(text_of(printer), "rejected " + json(not_a_directory).dump());
}

TEST_F(SettersTest, APrinterIsMappedToExactlyOneRoleAndTheRestIsKept) {
    AppConfig config = halcombe_mapped();
    write_config(config);
    auto h = with_settings_window();
    auto* setup = h.window("setup");

    const std::string zebra = "\\\\print-srv\\Zebra \"ZD420\"";
    struct Case {
        std::string role;
        std::string name;
        Printers after;
    };
    // An empty name unmaps the role; names are kept exactly, installed or not.
    const Case cases[] = {
        {"receipts", "", {"Laser", "Zebra", ""}},
        {"labels", zebra, {"Laser", zebra, ""}},
        {"documents", " Laser ", {" Laser ", zebra, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        EXPECT_EQ(text_of(setup->invoke("set_printer", {{"role", c.role}, {"name", c.name}})), "ok null");
        config.printers = c.after;
        EXPECT_EQ(load_config(config_dir()), config);
    }

    std::string file = config_text();
    // Changed case, a missing letter, a trailing space, the empty string and a non-printer key are
    // refused, and the file is untouched.
    for (const char* role : {"Labels", "label", "receipts ", "", "store"}) {
        SCOPED_TRACE(role);
        auto call = setup->invoke("set_printer", {{"role", role}, {"name", "Zebra"}});
        EXPECT_EQ(text_of(call), "rejected " + json("unknown role: " + std::string(role)).dump());
    }
    EXPECT_EQ(config_text(), file);
}

// What a save writes must load back, so no setter may write a file larger than a load reads.
TEST_F(SettersTest, AValueThatWouldMakeTheFileTooLargeIsRefusedAndTheFileIsKept) {
    // One byte over the limit on its own, whatever else the record holds.
    const std::string huge_name(config_size_limit + 1, 'Z');
    // A compact file that loads, as it is within the limit, though every record saved from it is larger.
    const std::string long_name(config_size_limit - 64, 'L');
    std::size_t kessick_size = 0;
    {
        temp_dir scratch;
        ASSERT_TRUE(save_config(AppConfig{"kessick", build::store_base_domain, {}}, scratch.path()));
        // The size of the saved kessick record with its long documents name. If the compact record
        // saves to N bytes, the refused size is N plus the limit minus 64.
        kessick_size = read_bytes(scratch.path() / "config.json").size() + long_name.size();
    }
    const std::string mapped = [] {
        temp_dir scratch;
        EXPECT_TRUE(save_config(halcombe_mapped(), scratch.path()));
        return read_bytes(scratch.path() / "config.json");
    }();
    struct Case {
        const char* what;
        std::string file;
        std::string command;
        json args;
        std::size_t size;
    };
    const Case cases[] = {
        {"a printer name", mapped, "set_printer", {{"role", "labels"}, {"name", huge_name}},
         mapped.size() - std::string("Zebra").size() + huge_name.size()},
        {"a store beside a long printer name", "{\"store\":\"halcombe\",\"printers\":{\"documents\":\"" + long_name + "\"}}",
         "set_store", {{"store", "kessick"}}, kessick_size},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_config_text(c.file);
        auto h = with_settings_window();
        const std::string main_url = h.window("main")->url();
        auto call = h.window("setup")->invoke(c.command, c.args);
        EXPECT_EQ(text_of(call), "rejected " + json("config too large: " + std::to_string(c.size) + " bytes").dump());
        EXPECT_TRUE(config_text() == c.file) << "config.json changed";
        // A refused save leaves no other file, only config.json.
        EXPECT_EQ(entries(config_dir()), std::set<std::string>{"config.json"});
        EXPECT_TRUE(h.window("main")->navigations().empty());
        EXPECT_EQ(h.window("main")->url(), main_url);
    }
}

TEST_F(SettersTest, AnUnreadableFileIsReplacedByTheDefaultsWithTheOneChange) {
    // The null printers and the extra key make the file unreadable as a record.
    write_config_text("{\"store\": \"halcombe\", \"printers\": null, \"extra\": 1}");
    auto h = with_settings_window();
    EXPECT_EQ(text_of(h.window("setup")->invoke("set_printer", {{"role", "documents"}, {"name", "Laser"}})), "ok null");
    AppConfig expected;
    expected.printers.documents = "Laser";
    // The result is the defaults plus the one change, so halcombe is not carried over.
    EXPECT_EQ(load_config(config_dir()), expected) << "the store of the unreadable file is not carried over";
}

}  // namespace
}  // namespace varnix::testing
