/*
 * Drives calls from a page in a headless window through admission, the program's handler and the
 * responder back to the page. Each test builds a Shell from the fixture, starts a harness, takes
 * the "main" window, loads documents and invokes commands. It then checks the value the page saw,
 * how many answers arrived and which commands reached the handler through `handled`. Remote pages
 * get only what small_authority lists for their site. Two parameterised suites cover kept
 * responders and the failures of string_arg.
 */
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "tests/trellis/core/framework_fixture.h"
#include "trellis/core/args.h"
#include "trellis/core/rejections.h"
#include "trellis/core/version.h"

namespace trellis::testing {
namespace {

using nlohmann::json;

// Plain type handed to manage, so that state_arg has something to find by its type.
struct ConfigDir {
    std::string path;
};

// The shop page is granted print_role only, so get_config and the unlisted
// plugin:window|set_fullscreen are both rejected before the handler runs, and `handled` stays
// empty until the granted call.
TEST(Admission, ARefusedCallNeverReachesTheHandler) {
    Shell shell;
    shell.answer_every_call();
    auto h = shell.started();
    auto* main = h.window("main");
    main->load(shop_page);

    auto refused = main->invoke("get_config");
    EXPECT_TRUE(refused->rejected());
    EXPECT_EQ(refused->value(), not_allowed_text("get_config"));
    // A framework command missing from the table gets the same not-allowed text as a program
    // command, not the missing or not-supported text.
    auto unknown_framework = main->invoke("plugin:window|set_fullscreen");
    EXPECT_EQ(unknown_framework->value(), not_allowed_text("plugin:window|set_fullscreen"));
    EXPECT_TRUE(shell.handled.empty());

    auto granted = main->invoke("print_role", {{"role", "documents"}});
    EXPECT_TRUE(granted->resolved());
    EXPECT_EQ(shell.handled, std::vector<std::string>{"print_role"});
}

// The same window flips between resolved and rejected as load changes its document, and loading
// the local scheme URL gives access back.
TEST(Admission, TheOriginIsTheDocumentNotWhatTheWindowWasOpenedOn) {
    Shell shell;
    shell.answer_every_call();
    auto h = shell.started();
    auto* main = h.window("main");
    EXPECT_TRUE(main->invoke("get_config")->resolved()) << "local page";
    main->load("https://example.test/");
    EXPECT_TRUE(main->invoke("get_config")->rejected()) << "the window moved to a foreign site";
    main->load("trellis://localhost/index.html");
    EXPECT_TRUE(main->invoke("get_config")->resolved());
}

TEST(Rejections, NotAllowedMissingAndNotSupportedAreDistinctAndNameTheCommand) {
    Shell shell;  // declines everything
    auto h = shell.started();
    auto* main = h.window("main");

    // Order matters: the first two calls come from the local page, and only after load does the
    // third come from a foreign site.
    auto missing = main->invoke("no_such_command");
    // cursor_position is granted by small_authority, yet its answer is the not-supported text and
    // never the missing one.
    auto unsupported = main->invoke("plugin:window|cursor_position");
    main->load("https://example.test/");
    auto refused = main->invoke("no_such_command");

    EXPECT_EQ(missing->value(), missing_command_text("no_such_command"));
    EXPECT_EQ(unsupported->value(), not_supported_text("plugin:window|cursor_position"));
    EXPECT_EQ(refused->value(), not_allowed_text("no_such_command"));
    for (const auto& text : {missing->value(), unsupported->value(), refused->value()}) {
        ASSERT_TRUE(text.is_string()) << "rejections reach the page as plain strings";
    }
    EXPECT_NE(missing->value(), refused->value());
    EXPECT_NE(missing_command_text("x"), not_supported_text("x"));
    EXPECT_NE(missing->value().get<std::string>().find("no_such_command"), std::string::npos);
    EXPECT_NE(unsupported->value().get<std::string>().find("cursor_position"), std::string::npos);
    // Only one entry: the refused call stopped at admission, and the framework command never goes
    // to the program's handler.
    EXPECT_EQ(shell.handled, std::vector<std::string>{"no_such_command"}) << "only the local call reached it";
}

// Each branch of on_call handles the responder differently, and the page must still see exactly
// one answer. An untouched responder gives the unanswered text, a second answer is ignored, and
// returning false after answering keeps the answer. A kept responder answers later, and an answer
// from another thread waits for the UI loop.
TEST(Answers, EveryCallGetsExactlyOneAnswer) {
    Shell shell;
    std::vector<Responder> kept;
    std::thread worker;
    std::promise<void> go;
    shell.on_call = [&](Invoke& invoke) {
        if (invoke.command == "silent") return true;  // returns without answering
        if (invoke.command == "twice") {
            invoke.responder.resolve("first");
            invoke.responder.reject("second");
            return true;
        }
        if (invoke.command == "later") {
            kept.push_back(std::move(invoke.responder));
            return true;
        }
        if (invoke.command == "threaded") {
            // The responder moves into the worker, which waits on the promise, so its resolve
            // happens only after invoke has returned.
            worker = std::thread([r = std::move(invoke.responder), started = go.get_future()]() mutable {
                started.wait();
                r.resolve(42);
            });
            return true;
        }
        if (invoke.command == "declined_after_answering") {
            invoke.responder.resolve("done");
            return false;
        }
        return false;
    };
    auto h = shell.started();
    auto* main = h.window("main");

    auto silent = main->invoke("silent");
    // The responder left in the Invoke was never answered, so the page gets the unanswered text,
    // counted as its one answer.
    EXPECT_EQ(silent->value(), unanswered_text("silent"));
    EXPECT_EQ(silent->answers(), 1);

    auto twice = main->invoke("twice");
    EXPECT_EQ(twice->value(), "first");
    EXPECT_EQ(twice->answers(), 1);

    auto declined = main->invoke("declined_after_answering");
    EXPECT_EQ(declined->value(), "done");
    EXPECT_EQ(declined->answers(), 1);

    auto later = main->invoke("later");
    EXPECT_FALSE(later->settled());
    // Clearing after the answer adds no second one: answers() stays 1.
    kept.back().resolve(json{{"ok", true}});
    kept.clear();
    EXPECT_EQ(later->value(), json({{"ok", true}}));
    EXPECT_EQ(later->answers(), 1);

    auto dropped_later = main->invoke("later");
    // Destroying a kept responder that never answered rejects the call with the unanswered text.
    kept.clear();
    EXPECT_EQ(dropped_later->value(), unanswered_text("later"));

    auto threaded = main->invoke("threaded");
    go.set_value();
    worker.join();
    // The worker has resolved and been joined, but delivery waits for the harness loop;
    // run_until_idle carries the 42 to the page.
    EXPECT_FALSE(threaded->settled()) << "answers reach the page on the UI thread";
    h.run_until_idle();
    EXPECT_EQ(threaded->value(), 42);
    EXPECT_EQ(threaded->answers(), 1);
}

// What a page sees of one call: unsettled, or answered once with value; and whether an answer
// came after the page had gone.
struct Seen {
    // Left empty, the call must still be unsettled.
    std::optional<json> value;
    bool after_unload = false;
};

// A value also requires exactly one answer; no value requires an unsettled call. after_unload is
// compared in both cases, and `where` labels each failure.
void expect_seen(const headless::CallResult& call, const Seen& seen, const std::string& where) {
    if (seen.value) {
        EXPECT_EQ(call.value(), *seen.value) << where;
        EXPECT_EQ(call.answers(), 1) << where;
    } else {
        EXPECT_FALSE(call.settled()) << where;
    }
    EXPECT_EQ(call.answered_after_unload(), seen.after_unload) << where;
}

// The commands keep their responders; something happens to them or to the page, then the first
// kept responder resolves with 1.
struct KeptCase {
    // Used as the test name and by PrintTo.
    const char* name;
    std::vector<std::string> commands;
    // Runs after every command is pending and before any answer, acting on the harness or on the
    // kept responders.
    std::function<void(headless::Harness&, std::vector<Responder>&)> meanwhile;
    std::vector<Seen> before_answer;  // one for each command
    // Also one for each command, checked after kept[0] resolves with 1.
    std::vector<Seen> after_answer;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

class KeptResponder : public ::testing::TestWithParam<KeptCase> {};

// Invokes every command so each responder lands in `kept` in call order, runs `meanwhile`, checks
// before_answer, resolves kept[0] with 1, then checks after_answer.
TEST_P(KeptResponder, AnswersOnlyThePageThatStillWaitsForIt) {
    const auto& c = GetParam();
    Shell shell;
    std::vector<Responder> kept;
    shell.keep_responders(kept);
    auto h = shell.started();
    std::vector<std::shared_ptr<const headless::CallResult>> calls;
    for (const auto& command : c.commands) calls.push_back(h.window("main")->invoke(command));
    c.meanwhile(h, kept);
    for (std::size_t i = 0; i < calls.size(); ++i) expect_seen(*calls[i], c.before_answer[i], c.commands[i] + ", before");
    // After moved_over_another this slot holds b's responder, so b receives the 1.
    kept[0].resolve(1);
    for (std::size_t i = 0; i < calls.size(); ++i) expect_seen(*calls[i], c.after_answer[i], c.commands[i] + ", after");
}

// In moved_over_another, a and b are kept; the move assignment makes a see the unanswered text
// before any answer, and b, now in kept[0], then sees 1 while a stays as it was.
INSTANTIATE_TEST_SUITE_P(
    Answers, KeptResponder,
    ::testing::Values(
        // A responder moved over another rejects the one it replaces, at once.
        KeptCase{"moved_over_another",
                 {"a", "b"},
                 [](headless::Harness&, std::vector<Responder>& kept) { kept[0] = std::move(kept[1]); },
                 {Seen{unanswered_text("a")}, Seen{}},
                 {Seen{unanswered_text("a")}, Seen{1}}},
        // An answer for a document that has gone is dropped.
        KeptCase{"document_gone",
                 {"slow"},
                 [](headless::Harness& h, std::vector<Responder>&) {
                     // Loading a new document while "slow" is pending: the later resolve leaves
                     // the call unsettled and marks it answered after unload.
                     h.window("main")->load("trellis://localhost/index.html");
                 },
                 {Seen{}},
                 {Seen{std::nullopt, /*after_unload=*/true}}}),
    [](const auto& info) { return std::string(info.param.name); });

// body is either JSON arguments, sent with invoke, or raw bytes, sent with invoke_bytes.
struct ArgCase {
    const char* name;
    InvokeBody body;
    std::vector<std::string> mentions;  // besides the command and the key
};

// A shell whose commands read their "store" argument into `got`.
struct StoreArgShell {
    Shell shell;
    // Holds the result of the most recent call, overwritten each time.
    std::expected<std::string, std::string> got;
    StoreArgShell() {
        // The lambda keeps `this`, so the object must stay where it was built while the harness
        // runs; every call is resolved, so each one settles.
        shell.on_call = [this](Invoke& invoke) {
            got = string_arg(invoke, "store");
            invoke.responder.resolve(nullptr);
            return true;
        };
    }
};

class StringArg : public ::testing::TestWithParam<ArgCase> {};

// Each error must contain the command, the key and every word of the case; for
// arguments_not_an_object that means "set_store", "store", "array" and "not an object".
TEST_P(StringArg, FailureNamesCommandKeyAndWhatWasFound) {
    StoreArgShell s;
    auto& got = s.got;
    auto h = s.shell.started();
    const auto& c = GetParam();
    if (auto* args = std::get_if<json>(&c.body))
        h.window("main")->invoke("set_store", *args);
    else
        h.window("main")->invoke_bytes("set_store", std::get<Bytes>(c.body));
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("set_store"), std::string::npos) << got.error();
    EXPECT_NE(got.error().find("store"), std::string::npos) << got.error();
    for (const auto& word : c.mentions) EXPECT_NE(got.error().find(word), std::string::npos) << got.error();
}

// Covers a missing key, every JSON type other than string, a non-object argument list and a byte
// body.
INSTANTIATE_TEST_SUITE_P(
    Failures, StringArg,
    ::testing::Values(ArgCase{"absent", json{{"role", "x"}}, {"no key"}},
                      ArgCase{"null", json{{"store", nullptr}}, {"null"}},
                      ArgCase{"number", json{{"store", 7}}, {"number"}},
                      ArgCase{"boolean", json{{"store", true}}, {"boolean"}},
                      ArgCase{"array", json{{"store", json::array({"kessick"})}}, {"array"}},
                      ArgCase{"object", json{{"store", json::object()}}, {"object"}},
                      ArgCase{"arguments_not_an_object", json::array({"kessick"}), {"array", "not an object"}},
                      ArgCase{"bytes_body", Bytes{1, 2, 3}, {"bytes"}}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty string is a valid result, the extra "dir" key is ignored, and `got` is replaced on each
// call.
TEST(StringArg, TakesAStringMemberAndIgnoresTheRest) {
    StoreArgShell s;
    auto& got = s.got;
    auto h = s.shell.started();
    h.window("main")->invoke("set_store", {{"store", ""}, {"dir", "/elsewhere"}});
    EXPECT_EQ(got, "");
    h.window("main")->invoke("set_store", {{"store", "kessick"}});
    EXPECT_EQ(got, "kessick");
}

// Before manage, state_arg fails naming the command and the argument. A second manage for the same
// type returns false and keeps the first value, so the path read is "/first".
TEST(StateArg, GivesTheManagedStateOrNamesArgumentAndCommand) {
    Shell shell;
    std::expected<std::shared_ptr<ConfigDir>, std::string> got;
    shell.on_call = [&](Invoke& invoke) {
        got = state_arg<ConfigDir>(invoke, "dir");
        invoke.responder.resolve(nullptr);
        return true;
    };
    auto h = shell.started();
    h.window("main")->invoke("get_config");
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("get_config"), std::string::npos) << got.error();
    EXPECT_NE(got.error().find("dir"), std::string::npos) << got.error();

    EXPECT_TRUE(h.handle().manage(ConfigDir{"/first"}));
    EXPECT_FALSE(h.handle().manage(ConfigDir{"/second"})) << "stored once per type";
    h.window("main")->invoke("get_config");
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)->path, "/first");
}

// The handler stays empty: each query is answered from the configuration or the window's state.
// inner_size comes back as floating width and height.
TEST(FrameworkCommands, AppAndWindowQueriesAnswer) {
    Shell shell;
    shell.on_setup = [](AppHandle& app) {
        return done(WindowBuilder(app, "main", WindowUrl::app("index.html"))
            .title("Shell")
            .maximized(true)
            .inner_size(560, 640)
            .build()
            );
    };
    auto h = shell.started();
    auto* main = h.window("main");
    EXPECT_EQ(main->invoke("plugin:app|name")->value(), "Shell");
    EXPECT_EQ(main->invoke("plugin:app|version")->value(), "1.2.3");
    EXPECT_EQ(main->invoke("plugin:app|identifier")->value(), "test.example.shell");
    EXPECT_EQ(main->invoke("plugin:app|trellis_version")->value(), framework_version);
    EXPECT_EQ(main->invoke("plugin:window|is_maximized")->value(), true);
    EXPECT_EQ(main->invoke("plugin:window|title")->value(), "Shell");
    EXPECT_EQ(main->invoke("plugin:window|inner_size")->value(), json({{"width", 560.0}, {"height", 640.0}}));
    EXPECT_EQ(main->invoke("plugin:window|is_fullscreen")->value(), false);
    // A change made through the handle shows in the next query.
    ASSERT_TRUE(h.handle().get_window("main")->set_fullscreen(true));
    EXPECT_EQ(main->invoke("plugin:window|is_fullscreen")->value(), true);
    // Injects a failure into the simulated is_fullscreen operation; its message becomes the value
    // the page sees.
    main->fail(headless::WindowSim::Op::is_fullscreen, "no compositor");
    EXPECT_EQ(main->invoke("plugin:window|is_fullscreen")->value(), "no compositor");
    EXPECT_TRUE(shell.handled.empty()) << "framework commands never reach the program's handler";
}

// The two page API scripts from the context run before the window's own initialization script. A
// call from a child frame gets no result at all and never reaches the handler.
TEST(Pages, ChildFramesGetNoChannelAndTheTopFrameGetsThePageScriptsFirst) {
    Shell shell;
    shell.on_setup = [](AppHandle& app) {
        return done(WindowBuilder(app, "main", WindowUrl::external(*Url::parse(shop_page)))
            .initialization_script("/* bridge */")
            .build()
            );
    };
    auto h = shell.started();
    auto* main = h.window("main");
    EXPECT_EQ(main->document_scripts(),
              (std::vector<std::string>{page_api_stand_in, updater_api_stand_in, "/* bridge */"}));
    EXPECT_EQ(main->invoke_from_child_frame("https://kessick.shop.test/frame", "print_role", {{"role", "labels"}}),
              nullptr);
    EXPECT_TRUE(shell.handled.empty());
    main->load("https://kessick.shop.test/next");
    // Three, not six: the scripts are counted per document, not added to the old list.
    EXPECT_EQ(main->document_scripts().size(), 3u) << "every new document gets them again";
}

// The window opened with WindowUrl::app is served on the local scheme from MapAssets, with an HTML
// content type. A path missing from the assets gives no body and an empty content type.
TEST(Pages, LocalPagesAreServedFromTheAssetProvider) {
    Shell shell;
    auto h = shell.started();
    auto* main = h.window("main");
    EXPECT_EQ(main->url(), "trellis://localhost/index.html");
    EXPECT_TRUE(main->is_local());
    EXPECT_EQ(main->served(), "<p>local</p>");
    EXPECT_EQ(main->served_content_type(), "text/html; charset=utf-8");
    main->load("trellis://localhost/missing.html");
    EXPECT_EQ(main->served(), std::nullopt);
    EXPECT_EQ(main->served_content_type(), "");
}

}  // namespace
}  // namespace trellis::testing
