/*
 * Checks how the command dispatcher answers page calls, through the headless harness. A command
 * name must match exactly. The framework takes each argument before a command body runs.
 * get_config rereads the file on every call and writes its members in the record's order. The page
 * cannot choose where the configuration goes. Most tests start the program through ShellTest, call
 * commands on the "main" or "setup" window and then check side effects: the config file text and
 * the main window's navigations. The last test uses a bare builder with only a main window and the
 * dispatcher, so no ConfigDir state is managed.
 */
#include <gmock/gmock.h>

#include "tests/src/shell_fixture.h"
#include "src/dispatcher.h"
#include "trellis/core/args.h"
#include "trellis/core/rejections.h"
#include "trellis/core/window.h"

namespace varnix::testing {
namespace {

using json = nlohmann::json;

TEST_F(ShellTest, OnlyExactCommandNamesAreAnswered) {
    auto h = started();
    auto* main = h.window("main");
    // Covers changed case, a leading or trailing space, a trailing newline, one letter short, one
    // letter extra, camel case and the empty name. Each gets the framework's missing-command text,
    // so no name is trimmed or case-folded before lookup.
    for (const char* name : {"Get_config", "get_config ", " get_config", "GET_CONFIG", "get_confi", "get_configs",
                             "set_store\n", "Set_printer", "setStore", ""}) {
        SCOPED_TRACE(name);
        // The arguments would suit set_store and set_printer, so a rejection here can come only
        // from the name.
        auto call = main->invoke(name, {{"store", "kessick"}, {"role", "labels"}, {"name", "P"}});
        ASSERT_TRUE(call->rejected()) << text_of(call);
        EXPECT_EQ(call->value(), trellis::missing_command_text(name));
    }
    // set_store with "kessick" would have created the file, so its absence shows that no body ran.
    EXPECT_FALSE(std::filesystem::exists(config_file()));
    EXPECT_TRUE(main->navigations().empty());
}

TEST_F(ShellTest, AnArgumentThatCannotBeTakenRejectsTheCallBeforeTheBodyRuns) {
    struct Case {
        std::string command;
        trellis::InvokeBody body;
        std::string rejection;  // the framework's text for the argument that can't be taken
    };
    // Both orders of a missing argument are tested. With only name, role is reported; with only
    // role, name is reported. So set_printer takes role, then name.
    const Case cases[] = {
        {"set_printer", json::object(), "command set_printer cannot take argument role: the arguments have no key role"},
        {"set_printer", json{{"name", "P"}}, "command set_printer cannot take argument role: the arguments have no key role"},
        {"set_printer", json{{"role", "labels"}}, "command set_printer cannot take argument name: the arguments have no key name"},
        {"set_printer", json{{"role", 1}, {"name", "P"}},
         "command set_printer cannot take argument role: expected a string, found a number"},
        {"set_printer", json{{"role", "labels"}, {"name", nullptr}},
         "command set_printer cannot take argument name: expected a string, found null"},
        {"set_printer", json{{"role", "labels"}, {"name", json::array({"P"})}},
         "command set_printer cannot take argument name: expected a string, found an array"},
        {"set_printer", json::array({"labels", "P"}),
         "command set_printer cannot take argument role: the arguments are an array, not an object with the key role"},
        {"set_printer", trellis::Bytes{'{', '}'},
         "command set_printer cannot take argument role: the call sent a bytes body, not JSON arguments"},
        {"set_store", json{{"store", nullptr}}, "command set_store cannot take argument store: expected a string, found null"},
        {"set_store", json{{"store", 7}}, "command set_store cannot take argument store: expected a string, found a number"},
        {"set_store", json{{"store", true}}, "command set_store cannot take argument store: expected a string, found a boolean"},
        {"set_store", json{{"store", {{"id", "kessick"}}}},
         "command set_store cannot take argument store: expected a string, found an object"},
        {"set_store", json{{"Store", "kessick"}}, "command set_store cannot take argument store: the arguments have no key store"},
        {"set_store", json("kessick"),
         "command set_store cannot take argument store: the arguments are a string, not an object with the key store"},
        {"set_store", trellis::Bytes{'k'}, "command set_store cannot take argument store: the call sent a bytes body, not JSON arguments"},
        {"print_role", json::object(), "command print_role cannot take argument role: the arguments have no key role"},
        {"print_role", json{{"role", nullptr}}, "command print_role cannot take argument role: expected a string, found null"},
        {"test_print", json{{"role", 3}}, "command test_print cannot take argument role: expected a string, found a number"},
        {"test_print", trellis::Bytes{'r'}, "command test_print cannot take argument role: the call sent a bytes body, not JSON arguments"},
    };
    // A store is written first so the file exists; any write by a body would change the text
    // compared at the end.
    AppConfig before;
    before.store = "halcombe";
    write_config(before);
    std::string file = config_text();
    auto h = started();
    ASSERT_TRUE(h.tray()->choose("settings"));
    auto* setup = h.window("setup");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.rejection);
        // InvokeBody holds either JSON or bytes, and each kind goes through its own harness call.
        auto call = std::holds_alternative<json>(c.body)
                        ? setup->invoke(c.command, std::get<json>(c.body))
                        : setup->invoke_bytes(c.command, std::get<trellis::Bytes>(c.body));
        ASSERT_TRUE(call->rejected()) << text_of(call);
        EXPECT_EQ(call->value(), c.rejection);
    }
    EXPECT_EQ(config_text(), file);
    EXPECT_TRUE(h.window("main")->navigations().empty());
}

TEST_F(ShellTest, GetConfigAnswersTheFileAfreshWhateverThePageSends) {
    auto h = started();
    auto* main = h.window("main");
    // The list includes an object that names store and dir, an array, a bare string, null and a
    // raw bytes body; none of them changes the answer.
    const trellis::InvokeBody junk[] = {json::object(), json{{"store", "x"}, {"dir", "/etc"}}, json::array({1, 2}),
                                        json("text"), json(nullptr), trellis::Bytes{0xff, 0x00}};
    for (const auto& body : junk) {
        auto call = std::holds_alternative<json>(body) ? main->invoke("get_config", std::get<json>(body))
                                                       : main->invoke_bytes("get_config", std::get<trellis::Bytes>(body));
        ASSERT_TRUE(call->resolved()) << text_of(call);
        // With no file, the answer is the default record with a null store.
        EXPECT_EQ(call->value(), config_answer(nullptr));
        EXPECT_TRUE(call->value()["store"].is_null());
    }

    // A change made by hand while the program runs is what the next call answers.
    AppConfig config;
    config.store = "lumvale";
    // Backslashes and quotes in a printer name check that escaping survives the round trip through
    // the file.
    config.printers.labels = "\\\\srv\\Zebra \"ZD\"";
    write_config(config);
    // This file was written after start-up, so the answer cannot come from a copy read then.
    EXPECT_EQ(main->invoke("get_config")->value(), config_answer("lumvale", build::store_base_domain, "", "\\\\srv\\Zebra \"ZD\""));

    // The trailing comma makes the text invalid JSON; get_config then answers the defaults instead
    // of rejecting.
    write_config_text("{\"store\": \"lumvale\",}");
    EXPECT_EQ(main->invoke("get_config")->value(), config_answer(nullptr));
}

// The headless page keeps answers as unordered JSON, so the order is read off the responder here:
// the text the channel sends is this dump.
TEST_F(ShellTest, GetConfigAnswersTheMembersInTheRecordsOrder) {
    auto h = started();
    // Builds the Invoke by hand with a Responder that keeps the raw dump. The text starts as
    // "<unanswered>", so a responder that is never called fails the comparison.
    const auto answer_text = [&] {
        std::string text = "<unanswered>";
        trellis::Invoke invoke{"get_config", json::object(), {h.handle(), "main", "main"},
                               trellis::Responder("get_config", [&](bool ok, trellis::Answer value) {
                                   text = (ok ? "ok " : "rejected ") + value.dump();
                               })};
        // dispatch_command must report that it handled get_config.
        EXPECT_TRUE(dispatch_command(invoke));
        return text;
    };
    const std::string domain = build::store_base_domain;
    // The default record: a null store, the build's base domain, and the printers as documents,
    // labels, receipts, all empty.
    EXPECT_EQ(answer_text(),
              R"(ok {"store":null,"base_domain":")" + domain + R"(","printers":{"documents":"","labels":"","receipts":""}})");

    // Written by hand in another order, with every value set: the answer keeps the record's order.
    write_config_text(R"({"printers":{"receipts":"Till","labels":"\\\\srv\\Zebra \"ZD\"","documents":"Docs"},)"
                      R"("base_domain":"example.test","store":"lumvale"})");
    // The file lists printers, then base_domain, then store, and receipts, labels, documents, yet
    // the answer keeps store, base_domain, printers and documents, labels, receipts.
    EXPECT_EQ(answer_text(), R"(ok {"store":"lumvale","base_domain":"example.test",)"
                             R"("printers":{"documents":"Docs","labels":"\\\\srv\\Zebra \"ZD\"","receipts":"Till"}})");
}

TEST_F(ShellTest, PrintRoleWithoutARoleNeitherPrintsNorOpensTheSettingsWindow) {
    AppConfig config;
    // A mapped documents printer means the rejection comes from the missing role, not from an
    // unmapped one.
    config.printers.documents = "Front";
    write_config(config);
    auto h = started();
    auto call = h.window("main")->invoke("print_role", json::object());
    ASSERT_TRUE(call->rejected()) << text_of(call);
    EXPECT_EQ(h.window("setup"), nullptr);
}

TEST_F(ShellTest, ListPrintersAnswersAnEmptyListWhenThereAreNone) {
    // A print server that isn't there lists no printers: an empty answer, not a rejection.
    temp_dir cups;
    // The old value is kept so it can be restored, or the variable unset if there was none.
    const char* old = ::getenv("CUPS_SERVER");
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("CUPS_SERVER", (cups.path() / "absent.sock").c_str(), 1);
    auto h = started();
    auto call = h.window("main")->invoke("list_printers", json{{"junk", 1}});
    // The variable is restored before the check, so a failed expectation leaves the process
    // environment as it was.
    if (saved)
        ::setenv("CUPS_SERVER", saved->c_str(), 1);
    else
        ::unsetenv("CUPS_SERVER");
    // The unknown "junk" argument is ignored, and the answer is an empty list.
    EXPECT_EQ(text_of(call), "ok []");
}

TEST_F(ShellTest, ThePageCannotChooseTheConfigurationDirectory) {
    temp_dir elsewhere;
    auto h = started();
    ASSERT_TRUE(h.tray()->choose("settings"));
    // dir and app are sent beside store, but the save still goes to the fixture's config
    // directory, and the other folder stays empty.
    auto call = h.window("setup")->invoke("set_store", {{"store", "kessick"}, {"dir", elsewhere.path().string()},
                                                        {"app", "other"}});
    EXPECT_EQ(text_of(call), "ok null");
    EXPECT_EQ(load_config(config_dir()).store, "kessick");
    EXPECT_TRUE(entries(elsewhere.path()).empty());
}

TEST_F(ShellTest, WithoutAManagedDirectoryTheDirArgumentFailsFirst) {
    // The setup creates only the main window and never manages ConfigDir, so the dispatcher's
    // state argument cannot be taken.
    trellis::Builder builder;
    builder.setup([](trellis::AppHandle& app) -> std::expected<void, std::string> {
        auto main = trellis::WindowBuilder(app, "main", trellis::WindowUrl::app("setup.html")).build();
        if (!main) return std::unexpected(main.error());
        return {};
    });
    builder.invoke_handler(dispatch_command);
    auto h = trellis::headless::Harness::build(std::move(builder), offline_context());
    ASSERT_TRUE(h);
    h->start();
    for (const char* command : {"get_config", "set_store", "set_printer"}) {
        // No page arguments at all: dir is taken, and fails, before any of them is looked at.
        auto call = h->window("main")->invoke(command, json::object());
        ASSERT_TRUE(call->rejected()) << text_of(call);
        // All three commands fail on the missing dir state with the framework's text, even though
        // no page argument was sent.
        EXPECT_EQ(call->value(), trellis::missing_state_text(command, "dir"));
    }
}

}  // namespace
}  // namespace varnix::testing
