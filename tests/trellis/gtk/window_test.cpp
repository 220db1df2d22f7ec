// Windows, app-local pages and the command channel in a real WebKitGTK under Xvfb.

#include <fstream>
#include <thread>
#include <sstream>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/trellis/gtk/gtk_test_support.h"
#include "trellis/core/local_origin.h"
#include "trellis/gtk/backend.h"
#include "trellis/gtk/compat.h"

#include "platform/webview2/com_object.h"
#include "platform/webview2/com_ptr.h"

using namespace trellis;
using namespace trellis::gtk;
using namespace trellis::gtk::testing;
using nlohmann::json;

namespace {

// Reads the whole file as bytes. A file that cannot be opened yields an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A call as the handler saw it, paired with the view's address at that moment. This lets a test
// compare the origin the call carries with where the view had already gone.
struct Received {
    PageCall call;
    std::string view_address;  // what the view showed when the call arrived
    // Assumes the body holds the json alternative; std::get throws otherwise.
    const json& args() const { return std::get<json>(call.body); }
};

// One backend and one server for the whole binary, as in the program: GTK is initialised once.
struct World {
    // Keyed by path with a leading slash. std::less<> lets the string_view key from the backend
    // look up without building a string.
    std::map<std::string, std::string, std::less<>> assets;
    HttpsServer server;
    GtkBackend backend;
    // Owns every window opened through WindowTest::open. The closed event erases the entry, so an
    // empty vector means all those windows are gone.
    std::vector<std::unique_ptr<BackendWindow>> windows;
    std::vector<Received> calls;
    // Each page call goes here. WindowTest::SetUp resets it to echo before every test.
    std::function<void(PageCall&)> handler;
    std::vector<PageReply> held;  // replies a test keeps to answer later
};

// Created in Environment::SetUp and deleted in TearDown. The captureless callbacks below reach all
// shared state through it.
World* world = nullptr;

// Answers success with the command and the arguments as received, so a page sees exactly what
// reached the native side.
void echo(PageCall& call) {
    call.reply(true, json{{"command", call.command}, {"args", std::get<json>(call.body)}});
}

class Environment : public ::testing::Environment {
public:
    // The server starts first because the certificate path trusted at the end comes from its READY
    // line.
    void SetUp() override {
        world = new World();
        const std::filesystem::path pages = TRELLIS_TEST_PAGES_DIR;
        for (const auto& entry : std::filesystem::directory_iterator(pages))
            world->assets["/" + entry.path().filename().string()] = read_file(entry.path());
        world->assets["/index.html"] =
            "<!doctype html><title>index</title><link rel=stylesheet href=style.css>"
            "<script src=app.js></script><body>é</body>";
        world->assets["/app.js"] = "window.appRan = 'yes ✓';";
        world->assets["/style.css"] = "body { color: rgb(1, 2, 3); }";
        // A failed ASSERT in SetUp only returns from SetUp, leaving the later steps undone.
        ASSERT_TRUE(world->server.start(TRELLIS_TEST_SUPPORT_DIR "/https_server.py", TRELLIS_TEST_PAGES_DIR));
        BackendHost host;
        host.assets = [](std::string_view key) -> std::optional<Asset> {
            auto it = world->assets.find(key);
            if (it == world->assets.end()) return std::nullopt;
            // The type comes from the key alone; for "/app.js" the test below expects
            // text/javascript.
            return Asset{it->second, std::string(content_type_for(key))};
        };
        // Runs each backend callback directly, with nothing wrapped around it.
        host.guard = [](const std::function<void()>& fn) { fn(); };
        auto ready = world->backend.init(std::move(host));
        ASSERT_TRUE(ready.has_value()) << ready.error();
        // The test server's certificate is trusted by this test program only.
        gerror_out error;
        auto certificate = adopt(g_tls_certificate_new_from_file(world->server.certificate().c_str(), error.out()));
        ASSERT_TRUE(certificate) << error.message();
        // Both host names are allowed because remote() builds addresses with either of them.
        for (const char* host : {"127.0.0.1", "localhost"})
            compat::allow_tls_certificate_for_host(world->backend.web_context(), certificate.get(), host);
    }
    // Deleting world destroys its members in reverse order: held replies first, then windows
    // before the backend, and the server last of those three.
    void TearDown() override {
        delete world;
        world = nullptr;
    }
};

// Registration at static initialisation makes gtest run this environment around all tests; the
// variable exists only for that side effect.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test starts with no recorded calls, no held replies and the echo handler.
        world->calls.clear();
        world->held.clear();
        world->handler = echo;
    }
    void TearDown() override {
        // Held replies are released before the windows close. Each window is then asked to close,
        // and the loop is pumped until every closed event has removed its entry.
        world->held.clear();
        for (auto& w : world->windows) (void)w->close();
        ASSERT_TRUE(pump_until([] { return world->windows.empty(); }));
    }

    // Opens a window as the core does: the page API script first, then the window's own.
    static WebWindow& open(const std::string& url, WindowOptions options = {}) {
        // Tests that give no label get "main".
        if (options.label.empty()) options.label = "main";
        options.url = url;
        // Putting the page API script first lets the window's own scripts use __TRELLIS__, as
        // InitScriptsRunAfterThePageApiAndBeforeThePage checks.
        options.init_scripts.insert(options.init_scripts.begin(), std::string(page_api_script()));
        // The callbacks are built before create_window returns a window, so they reach it through
        // this shared slot, which is filled right after creation.
        auto slot = std::make_shared<WebWindow*>(nullptr);
        WindowEvents events;
        events.page_call = [slot](PageCall call) {
            // The call is stored first and the handler gets the stored copy. A handler that moves
            // call.reply out leaves the record without its reply.
            world->calls.push_back({std::move(call), (*slot)->address()});
            world->handler(world->calls.back().call);
        };
        events.closed = [slot] {
            // Erasing the entry destroys the window object.
            std::erase_if(world->windows, [&](const auto& w) { return w.get() == *slot; });
        };
        auto window = world->backend.create_window(std::move(options), std::move(events));
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void
        // and this helper returns a reference.
        EXPECT_TRUE(window.has_value()) << (window ? "" : window.error());
        *slot = static_cast<WebWindow*>(window->get());
        world->windows.push_back(std::move(*window));
        // Returns only after the first load has finished, so a test can run script in the page at
        // once.
        EXPECT_TRUE(wait_loaded(**slot)) << url;
        return **slot;
    }

    static std::string remote(std::string_view host, std::string_view path) { return world->server.url(host, path); }
    // Runs body as an async function and parses the JSON result. A failure is recorded and gives a
    // null json, so the test goes on to its other checks.
    static json js(WebWindow& w, std::string_view body) {
        auto result = run_async_js(w, body);
        EXPECT_TRUE(result.has_value()) << (result ? "" : result.error()) << "\n" << body;
        return result ? json::parse(*result) : json();
    }
};

TEST_F(WindowTest, ServesLocalPagesWithTheirContentTypes) {
    WebWindow& w = open(local_url("index.html"));
    json page = js(w, R"(return { type: document.contentType, charset: document.characterSet, body: document.body.textContent,
                              ran: window.appRan, color: getComputedStyle(document.body).color, secure: window.isSecureContext };)");
    // "é" and "yes ✓" show that the page and its script were decoded as UTF-8. isSecureContext
    // shows that the local scheme counts as secure.
    EXPECT_EQ(page, json({{"type", "text/html"}, {"charset", "UTF-8"}, {"body", "é"}, {"ran", "yes ✓"},
                          {"color", "rgb(1, 2, 3)"}, {"secure", true}}));

    // Sub-resources of a local page load from the local scheme; what the page cannot name is 404.
    struct Case {
        std::string address;
        guint status;
        std::string type;
    };
    // "App.js" differs from "app.js" only in case and must miss. local_url("") names no file. A
    // different host on the same scheme also misses.
    const Case cases[] = {
        {local_url("app.js"), 200, "text/javascript"},
        {local_url("style.css"), 200, "text/css"},
        {local_url("index.html"), 200, "text/html"},
        {local_url("missing.js"), 404, ""},
        {local_url(""), 404, ""},
        {local_url("App.js"), 404, ""},
        {"trellis://elsewhere/app.js", 404, ""},
    };
    for (const auto& c : cases) {
        (void)w.navigate(c.address);
        ASSERT_TRUE(wait_loaded(w)) << c.address;
        // Status and type come from the main resource's response after each navigation.
        WebKitWebResource* resource = webkit_web_view_get_main_resource(w.web_view());
        WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
        ASSERT_NE(response, nullptr) << c.address;
        EXPECT_EQ(webkit_uri_response_get_status_code(response), c.status) << c.address;
        // The 404 cases give no type, so only their status is compared.
        if (!c.type.empty()) {
            EXPECT_STREQ(webkit_uri_response_get_mime_type(response), c.type.c_str()) << c.address;
        }
    }
}

TEST_F(WindowTest, RemotePagesCannotLoadLocalPages) {
    WebWindow& w = open(remote("127.0.0.1", "/plain.html"));
    // A remote page tries the local scheme both as a frame and by fetch. The 300 ms gives the
    // frame time to load or fail.
    json attempts = js(w, R"(
        const frame = document.createElement('iframe');
        frame.src = 'trellis://localhost/index.html';
        document.body.appendChild(frame);
        await new Promise(r => setTimeout(r, 300));
        let fetched;
        try { await fetch('trellis://localhost/app.js'); fetched = 'loaded'; } catch (e) { fetched = 'refused'; }
        let framed;
        try { framed = frame.contentDocument ? frame.contentDocument.title : 'unreadable'; } catch (e) { framed = 'unreadable'; }
        return { fetched, framed };)");
    EXPECT_EQ(attempts["fetched"], "refused");
    // framed may come back as "unreadable" or as some other title, so the only check is that it is
    // not the index page.
    EXPECT_NE(attempts["framed"], "index");
    (void)w.eval("location.href = 'trellis://localhost/index.html'");
    // A predicate that never holds makes pump_until just run the loop for the given time.
    pump_until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(js(w, "return location.href;"), remote("127.0.0.1", "/plain.html"));
}

TEST_F(WindowTest, OnlyLocalPagesCanReadLocalPages) {
    // WebKit lets a synchronous request from a remote page through to the scheme; it names
    // the page's origin, which the page cannot change.
    const std::string read = R"(
        const out = [];
        for (const [method, path] of [['GET', 'index.html'], ['GET', 'app.js'], ['POST', 'style.css']]) {
            const request = new XMLHttpRequest();
            request.open(method, 'trellis://localhost/' + path, false);
            try { request.send(method === 'POST' ? 'body' : null); out.push([request.status, request.responseText]); }
            catch (e) { out.push([0, 'threw']); }
        }
        return out;)";
    // For GET and for POST alike, the response text is the asset exactly.
    const json served = {{200, world->assets["/index.html"]}, {200, world->assets["/app.js"]},
                         {200, world->assets["/style.css"]}};
    // Every request is answered 403 with the page's origin: scheme, host and port, with no path or
    // query, as remote(host, "") builds it.
    auto refused = [](const std::string& origin) {
        const json one = {403, "not a local page: " + origin};
        return json{one, one, one};
    };
    struct Case {
        std::string page;
        json expected;
    };
    // One window, as the main window goes from the settings page to a store and on to other sites.
    const Case cases[] = {
        {local_url("index.html"), served},
        {remote("127.0.0.1", "/plain.html"), refused(remote("127.0.0.1", ""))},
        {remote("localhost", "/plain.html?q=1"), refused(remote("localhost", ""))},
        {local_url("plain.html"), served},
    };
    // One window goes through every case in turn, so the last case also checks a local page
    // reached after remote ones.
    WebWindow& w = open(cases[0].page);
    for (const auto& c : cases) {
        (void)w.navigate(c.page);
        ASSERT_TRUE(wait_loaded(w)) << c.page;
        EXPECT_EQ(js(w, read), c.expected) << c.page;
    }
    // The local page's own sub-resources still load.
    EXPECT_EQ(js(w, R"(
        const script = document.createElement('script');
        script.src = 'app.js';
        await new Promise((resolve, reject) => { script.onload = resolve; script.onerror = reject; document.head.appendChild(script); });
        return window.appRan;)"), "yes ✓");
}

TEST_F(WindowTest, InvokeRoundTripResolvesAndRejectsWithTheAnswerAsIs) {
    // resolve and reject answer with args.value as given. Setting reply to nullptr for "drop"
    // releases it unanswered.
    world->handler = [](PageCall& call) {
        const json& args = std::get<json>(call.body);
        if (call.command == "resolve") call.reply(true, args["value"]);
        if (call.command == "reject") call.reply(false, args["value"]);
        // "drop": the reply is released unanswered.
        if (call.command == "drop") call.reply = nullptr;
    };
    WebWindow& w = open(local_url("plain.html"));
    // settle turns both outcomes into an object. error records whether a rejection was an Error
    // object, since rejected values must come back as given, not wrapped.
    json out = js(w, R"(
        const settle = (p) => p.then(v => ({ ok: true, v }), e => ({ ok: false, v: e, error: e instanceof Error }));
        const values = [{ a: [1, 2, { b: null }] }, 'text ✓', 0, -1.5, true, null, [], ''];
        const out = { resolved: [], rejected: [] };
        for (const value of values) out.resolved.push(await settle(__TRELLIS__.invoke('resolve', { value })));
        for (const value of values) out.rejected.push(await settle(__TRELLIS__.invoke('reject', { value })));
        out.drop = await settle(__TRELLIS__.invoke('drop'));
        out.cyclic = await settle((() => { const a = {}; a.self = a; return __TRELLIS__.invoke('resolve', a); })());
        return out;)");
    // Each value is sent once to resolve and once to reject.
    const json values = json::parse(R"([{"a":[1,2,{"b":null}]},"text ✓",0,-1.5,true,null,[],""])");
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(out["resolved"][i], json({{"ok", true}, {"v", values[i]}})) << values[i];
        EXPECT_EQ(out["rejected"][i], json({{"ok", false}, {"v", values[i]}, {"error", false}})) << values[i];
    }
    // unanswered_rejection is what a page gets when its reply is released unanswered.
    EXPECT_EQ(out["drop"], json({{"ok", false}, {"v", unanswered_rejection}, {"error", false}}));
    EXPECT_EQ(out["cyclic"]["ok"], false);  // cannot be sent, and never reaches the native side
    // 8 resolves + 8 rejects + 1 drop = 17 calls. The cyclic call is not counted because it never
    // reaches the native side.
    ASSERT_EQ(world->calls.size(), 2 * values.size() + 1);
    EXPECT_EQ(world->calls[0].args(), json({{"value", values[0]}}));
}

TEST_F(WindowTest, AnswersCarryTextThatIsNotUtf8) {
    // "\xff" is not valid UTF-8. The page receives it as U+FFFD, whose UTF-8 bytes are EF BF BD.
    world->handler = [](PageCall& call) { call.reply(true, std::string("a\xff" "b")); };
    WebWindow& w = open(local_url("plain.html"));
    EXPECT_EQ(js(w, "return await __TRELLIS__.invoke('x');"), "a\xEF\xBF\xBD" "b");
}

TEST_F(WindowTest, AnswersKeepTheOrderOfTheirMembers) {
    world->handler = [](PageCall& call) {
        // ordered_json keeps insertion order. The page's own JSON.stringify must show that order,
        // including "z" before "a" in the nested object.
        call.reply(true, nlohmann::ordered_json{{"store", nullptr}, {"base_domain", "b"}, {"printers", {{"z", 1}, {"a", 2}}}});
    };
    WebWindow& w = open(local_url("plain.html"));
    EXPECT_EQ(js(w, "return JSON.stringify(await __TRELLIS__.invoke('x'));"),
              R"({"store":null,"base_domain":"b","printers":{"z":1,"a":2}})");
}

TEST_F(WindowTest, OriginsComeFromTheCallingDocument) {
    struct Case {
        std::string address;
        bool local;
    };
    // origin.url must equal the full address, with query and fragment kept.
    const Case cases[] = {
        {local_url("plain.html"), true},
        {local_url("plain.html?q=1#f"), true},
        {remote("127.0.0.1", "/plain.html"), false},
        {remote("localhost", "/plain.html?x=y"), false},
    };
    WindowOptions options;
    options.label = "setup";
    WebWindow& w = open(cases[0].address, options);
    for (const auto& c : cases) {
        // Cleared for each case so that calls[0] is this case's single call.
        world->calls.clear();
        (void)w.navigate(c.address);
        ASSERT_TRUE(wait_loaded(w));
        EXPECT_EQ(js(w, "return await __TRELLIS__.invoke('whoami', { n: 1 });"), json({{"command", "whoami"}, {"args", {{"n", 1}}}}));
        ASSERT_EQ(world->calls.size(), 1u) << c.address;
        const auto& origin = world->calls[0].call.origin;
        EXPECT_EQ(origin.local, c.local) << c.address;
        EXPECT_EQ(origin.url, c.address);
        EXPECT_EQ(origin.window_label, "setup");
        EXPECT_EQ(origin.webview_label, "setup");
    }
}

std::vector<std::string> commands() {
    std::vector<std::string> names;
    for (const auto& r : world->calls) names.push_back(r.call.command);
    return names;
}

TEST_F(WindowTest, PageScriptsCannotReachOrForgeTheChannel) {
    WebWindow& w = open(local_url("plain.html"));
    json out = js(w, R"(
        const answers = [];
        window.addEventListener('__trellis_answer', e => answers.push(e.detail));
        const handlers = window.webkit && window.webkit.messageHandlers;
        const visible = typeof (handlers && handlers.trellis);
        const send = detail => window.dispatchEvent(new CustomEvent('__trellis_call', { detail }));
        send({ id: 7, command: 'object_detail', args: {} });
        send('not json');
        send(JSON.stringify({ id: 8, args: {} }));
        send(JSON.stringify({ id: -1, command: 'negative_id' }));
        // An address of the page's choosing ahead of its call stays part of the body.
        send('https://www.quelmar.com/\n' + JSON.stringify({ id: 9, command: 'claimed_origin', args: {} }));
        // The page's own copies of the DOM functions do not touch the relay's.
        window.dispatchEvent = () => true;
        window.CustomEvent = function () {};
        const after = await __TRELLIS__.invoke('after_tampering');
        await new Promise(r => setTimeout(r, 100));
        return { visible, answers: answers.map(a => JSON.parse(a)), after };)");
    // The native message handler must not be visible to page script.
    EXPECT_EQ(out["visible"], "undefined");
    EXPECT_EQ(out["after"], json({{"command", "after_tampering"}, {"args", json::object()}}));
    // The forged events draw answers but no calls. Only the real invoke reaches a command.
    EXPECT_THAT(commands(), ::testing::ElementsAre("after_tampering"));
    // Every string the relay forwarded got exactly one answer, none of them a success.
    const auto& answers = out["answers"];
    // The object detail is not a string and gets no answer. The four string sends are answered in
    // order, and the fifth answer belongs to after_tampering.
    ASSERT_EQ(answers.size(), 5u) << answers;  // four malformed calls and the real one
    EXPECT_EQ(answers[0], json({{"id", nullptr}, {"ok", false}, {"value", "bad call"}}));
    EXPECT_EQ(answers[1], json({{"id", 8}, {"ok", false}, {"value", "bad call: no command"}}));
    EXPECT_EQ(answers[2], json({{"id", nullptr}, {"ok", false}, {"value", "bad call: no id"}}));
    // With an address in front, the body does not parse as a call at all, so no id is read from
    // it.
    EXPECT_EQ(answers[3], json({{"id", nullptr}, {"ok", false}, {"value", "bad call"}}));
}

TEST_F(WindowTest, CallsSettleWhenThePageHoldsOnToTheChannelsEvents) {
    WebWindow& w = open(local_url("plain.html"));
    // Each settle races a 3 s timer, so a call that never settles shows as 'pending' instead of
    // hanging the test.
    json out = js(w, R"(
        const settle = p => Promise.race([p.then(v => ({ ok: true, v }), e => ({ ok: false, v: e })),
                                          new Promise(r => setTimeout(() => r('pending'), 3000))]);
        let call = null, answer = null, nested = null, redispatched = null;
        window.addEventListener('__trellis_answer', e => { answer = e; });
        window.addEventListener('__trellis_call', e => {
            call = e;
            // A call from inside the dispatch of another.
            if (!nested) nested = __TRELLIS__.invoke('nested');
            // A call while the page dispatches the call event it kept.
            if (e.detail === 'kept' && !redispatched) redispatched = __TRELLIS__.invoke('during_redispatch');
        });
        const out = { first: await settle(__TRELLIS__.invoke('first')) };
        out.nested = await settle(nested);
        call.initCustomEvent('__trellis_call', false, false, 'kept');
        window.dispatchEvent(call);
        out.redispatched = await settle(redispatched);
        // The answer's text is read past whatever the page puts in front of it.
        Object.defineProperty(answer, 'detail', { value: JSON.stringify({ id: 1e6, ok: true, value: 'forged' }) });
        Object.defineProperty(CustomEvent.prototype, 'detail', { get() { return 'forged'; } });
        out.after = await settle(__TRELLIS__.invoke('after_tampering'));
        return out;)");
    // Every call must succeed despite the kept event, the nested call, the redispatch and the
    // forged detail.
    for (const char* name : {"first", "nested", "redispatched", "after"}) EXPECT_EQ(out[name]["ok"], true) << name << out;
    EXPECT_EQ(out["first"]["v"]["command"], "first");
    EXPECT_EQ(out["nested"]["v"]["command"], "nested");
    EXPECT_EQ(out["redispatched"]["v"]["command"], "during_redispatch");
    EXPECT_EQ(out["after"]["v"]["command"], "after_tampering");
}

TEST_F(WindowTest, CallsWhoseTextCannotBeReadStillSettle) {
    // JSON.stringify writes a lone surrogate as an escape that names no character.
    const std::string calls = R"(
        const settle = p => Promise.race([p.then(v => ({ ok: true, v }), e => ({ ok: false, v: e })),
                                          new Promise(r => setTimeout(() => r('pending'), 3000))]);
        return await Promise.all([
            __TRELLIS__.invoke('x', { role: '\uD800' }),
            __TRELLIS__.invoke('x', { ['\uDC00']: 1 }),
            __TRELLIS__.invoke('x', { role: 'a\uDC00\uD800b' }),
            __TRELLIS__.invoke('\uD800'),
            __TRELLIS__.invoke('x', { role: '\uD83D\uDE00' }),
            __TRELLIS__.invoke('x', { role: '\\uD800' }),
        ].map(settle));)";
    // Unreadable calls are rejected with the text "bad call".
    const json bad = {{"ok", false}, {"v", "bad call"}};
    // Four bodies with lone surrogates, then a proper surrogate pair that arrives as 😀, then an
    // escaped backslash that is plain text.
    const json expected = {bad, bad, bad, bad,
                           {{"ok", true}, {"v", {{"command", "x"}, {"args", {{"role", "😀"}}}}}},
                           {{"ok", true}, {"v", {{"command", "x"}, {"args", {{"role", "\\uD800"}}}}}}};
    WebWindow& w = open(local_url("plain.html"));
    // The same checks run on a local page and on a remote one.
    for (const auto& page : {local_url("plain.html"), remote("127.0.0.1", "/plain.html")}) {
        world->calls.clear();
        (void)w.navigate(page);
        ASSERT_TRUE(wait_loaded(w)) << page;
        EXPECT_EQ(js(w, calls), expected) << page;
        // The unreadable calls never reach a command.
        EXPECT_EQ(world->calls.size(), 2u) << page;
    }
}

TEST_F(WindowTest, ChildFramesCannotReachTheChannel) {
    // Served by the test server and framed by a host page that is local in the first case and
    // remote in the second.
    const std::string probe = remote("127.0.0.1", "/frame_probe.html");
    const std::string hosts[] = {
        local_url("frame_host.html?src=" + probe),
        remote("localhost", "/frame_host.html?src=" + probe),
    };
    WindowOptions options;
    options.init_scripts = {"window.initMarker = 'top';"};
    WebWindow& w = open(local_url("plain.html"), options);
    for (const auto& host : hosts) {
        world->calls.clear();
        (void)w.navigate(host);
        ASSERT_TRUE(wait_loaded(w));
        json report = js(w, R"(
            while (!window.frameReport) await new Promise(r => setTimeout(r, 10));
            await __TRELLIS__.invoke('fence');
            return JSON.parse(window.frameReport);)");
        // The frame must see neither the API nor the handler, and both of its ways of reaching the
        // top window's channel must be blocked.
        EXPECT_EQ(report, json({{"api", "undefined"}, {"handler", "undefined"}, {"top_invoke", "blocked"},
                                {"top_event", "blocked"}}))
            << host;
        // fence is the only command recorded, so nothing the frame sent reached the native side.
        EXPECT_THAT(commands(), ::testing::ElementsAre("fence")) << host;
        // The init script ran in the top document and was not overwritten by the frame.
        EXPECT_EQ(js(w, "return window.initMarker;"), "top");
    }
}

TEST_F(WindowTest, ACallIsJudgedByItsOwnDocumentWhileTheWindowNavigates) {
    // The window moves to a slow page of another origin while the ticker keeps calling: the
    // view's address is already the new one, the calls still come from the old document.
    const std::string ticker = remote("127.0.0.1", "/ticker.html");
    // A page on the other host under /slow/. The test needs it to load slowly enough for ticks to
    // arrive while it does.
    const std::string slow = remote("localhost", "/slow/plain.html");
    WebWindow& w = open(ticker);
    // More than five ticks arrive before the navigation starts.
    ASSERT_TRUE(pump_until([] { return world->calls.size() > 5; }));
    (void)w.navigate(slow);
    ASSERT_TRUE(wait_loaded(w));
    std::size_t during_navigation = 0;
    for (const auto& r : world->calls) {
        ASSERT_EQ(r.call.command, "tick");
        EXPECT_EQ(r.call.origin.url, ticker);
        EXPECT_FALSE(r.call.origin.local);
        // A call recorded while the view already showed the slow page still carries the ticker's
        // origin, so the origin comes from the calling document.
        if (r.view_address == slow) ++during_navigation;
    }
    EXPECT_GT(during_navigation, 0u) << "no call arrived while the navigation was under way";

    // A local page that starts leaving and calls in the same moment is still the local page.
    const std::string local = local_url("plain.html");
    (void)w.navigate(local);
    ASSERT_TRUE(wait_loaded(w));
    world->calls.clear();
    (void)w.eval("location.href = '" + slow + "'; __TRELLIS__.invoke('leaving');");
    ASSERT_TRUE(pump_until([] { return !world->calls.empty(); }));
    EXPECT_EQ(world->calls[0].call.command, "leaving");
    EXPECT_TRUE(world->calls[0].call.origin.local);
    EXPECT_EQ(world->calls[0].call.origin.url, local);
    // Lets the navigation finish before TearDown closes the window.
    ASSERT_TRUE(wait_loaded(w));
}

TEST_F(WindowTest, InitScriptsRunAfterThePageApiAndBeforeThePage) {
    // The page's own script records whether __TRELLIS__ exists by the time it runs.
    world->assets["/order.html"] = "<!doctype html><script>window.order.push('page:' + typeof __TRELLIS__)</script>";
    WindowOptions options;
    options.init_scripts = {"window.order = ['init1:' + typeof window.__TRELLIS__];",
                            "window.order.push('init2'); window.early = __TRELLIS__.invoke('early');"};
    WebWindow& w = open(local_url("order.html"), options);
    // "init1:object" shows that the page API script ran before the first init script.
    EXPECT_EQ(js(w, "return window.order;"), json({"init1:object", "init2", "page:object"}));
    EXPECT_EQ(js(w, "return await window.early;"), json({{"command", "early"}, {"args", json::object()}}));
    // Again on every document the window loads.
    (void)w.navigate(remote("127.0.0.1", "/plain.html"));
    ASSERT_TRUE(wait_loaded(w));
    // The init scripts ran again on the remote page. plain.html adds no entry of its own.
    EXPECT_EQ(js(w, "return window.order;"), json({"init1:object", "init2"}));
}

TEST_F(WindowTest, LateAnswersReachOnlyTheirOwnDocument) {
    world->handler = [](PageCall& call) {
        // Keeps the reply for the test to answer later.
        if (call.command == "hold") world->held.push_back(std::move(call.reply));
    };
    WebWindow& w = open(local_url("plain.html"));
    (void)w.eval("__TRELLIS__.invoke('hold');");
    ASSERT_TRUE(pump_until([] { return world->held.size() == 1; }));

    // The next document numbers its calls from 1 again, like the one before.
    (void)w.navigate(local_url("plain.html?next"));
    ASSERT_TRUE(wait_loaded(w));
    (void)w.eval(R"(window.answers = 0;
        window.addEventListener('__trellis_answer', () => window.answers++);
        window.result = __TRELLIS__.invoke('hold');)");
    ASSERT_TRUE(pump_until([] { return world->held.size() == 2; }));
    // This reply belongs to the previous document, whose call had id 1 like the new document's
    // first call. The new page must still get no answer.
    world->held[0](true, "for the old page");
    pump_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(js(w, "return window.answers;"), 0);
    world->held[1](true, "for this page");
    // The page's own held reply settles its promise and is counted once.
    EXPECT_EQ(js(w, "return await window.result;"), "for this page");
    EXPECT_EQ(js(w, "return window.answers;"), 1);

    // After the window has gone, answering and dropping are both harmless.
    (void)w.eval("__TRELLIS__.invoke('hold'); __TRELLIS__.invoke('hold');");
    ASSERT_TRUE(pump_until([] { return world->held.size() == 4; }));
    (void)w.close();
    ASSERT_TRUE(pump_until([] { return world->windows.empty(); }));
    // Answering after the window is gone, and then dropping the other reply by clearing, must both
    // pass without effect.
    world->held[2](true, "too late");
    world->held.clear();
    // Runs the loop so any late delivery would happen inside this test.
    pump_until([] { return false; }, std::chrono::milliseconds(100));
}

TEST_F(WindowTest, WindowOperations) {
    WindowOptions options;
    // A non-ASCII title checks that the title comes back unchanged as UTF-8.
    options.title = "Varnix ✓";
    options.inner_size = LogicalSize{640, 480};
    WebWindow& w = open(local_url("plain.html"), options);
    EXPECT_EQ(w.title(), "Varnix ✓");
    EXPECT_EQ(w.inner_size(), (LogicalSize{640, 480}));
    // The page's viewport matches the logical inner size.
    EXPECT_EQ(js(w, "return [innerWidth, innerHeight];"), json({640, 480}));
    EXPECT_EQ(w.is_maximized(), false);
    EXPECT_EQ(w.is_fullscreen(), false);

    EXPECT_EQ(run_js(w, "1 + 1"), "2");
    // A thrown exception gives an error, not a value.
    EXPECT_FALSE(run_js(w, "throw new Error('boom')").has_value());
    ASSERT_TRUE(w.eval("document.title = 'changed'"));
    EXPECT_EQ(js(w, "return document.title;"), "changed");

    // Full screen and minimize are the window manager's to grant; bare Xvfb has none.
    if (!g_getenv("TRELLIS_TEST_WM")) GTEST_SKIP() << "no window manager on the display";
    // Full screen and minimize take effect later, so each state change is polled for up to 3 s.
    ASSERT_TRUE(w.set_fullscreen(true));
    EXPECT_TRUE(pump_until([&] { return w.is_fullscreen() == true; }, std::chrono::seconds(3))) << "full screen";
    ASSERT_TRUE(w.set_fullscreen(false));
    EXPECT_TRUE(pump_until([&] { return w.is_fullscreen() == false; }, std::chrono::seconds(3))) << "back";

    // Focus is set before minimizing, and setting it again is how the window is restored.
    ASSERT_TRUE(w.set_focus());
    ASSERT_TRUE(w.minimize());
    EXPECT_TRUE(pump_until([&] { return w.is_minimized() == true; }, std::chrono::seconds(3))) << "minimized";
    ASSERT_TRUE(w.set_focus());
    EXPECT_TRUE(pump_until([&] { return w.is_minimized() == false; }, std::chrono::seconds(3))) << "restored";
}

TEST_F(WindowTest, MaximizedWindowsAndClosedWindows) {
    WindowOptions options;
    options.maximized = true;
    WebWindow& w = open(local_url("plain.html"), options);
    // Maximizing is also asynchronous, so the state is polled.
    EXPECT_TRUE(pump_until([&] { return w.is_maximized() == true; }, std::chrono::seconds(3)));
    // A page's own window.close() is only a request, and no window grants it, though WebKit
    // would let this page (its window's first history entry) close it.
    EXPECT_EQ(js(w, "window.close(); await new Promise(r => setTimeout(r, 300)); return history.length;"), 1);
    // Another 300 ms lets any close request be acted on before the windows are counted.
    pump_until([] { return false; }, std::chrono::milliseconds(300));
    ASSERT_EQ(world->windows.size(), 1u);
    EXPECT_TRUE(w.is_open());
    EXPECT_EQ(js(w, "return document.title;"), "plain");
    // The close button, as the window manager sends it, does close it.
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    // The event needs its own reference to the GdkWindow, because gdk_event_free drops the event's
    // reference.
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(w.gtk_window()))));
    event->any.send_event = TRUE;
    // Dispatched as if the window manager had sent the delete request.
    gtk_main_do_event(event);
    gdk_event_free(event);
    ASSERT_TRUE(pump_until([] { return world->windows.empty(); }));
}

TEST_F(WindowTest, OperationsOnAClosedWindowFail) {
    WindowEvents events;
    bool closed = false;
    events.closed = [&] { closed = true; };
    // Not opened through open(): the window is not in world->windows, so its closed event only
    // sets the flag.
    auto window = world->backend.create_window(WindowOptions{.label = "gone", .url = local_url("plain.html")}, events);
    ASSERT_TRUE(window.has_value());
    auto& w = static_cast<WebWindow&>(**window);
    ASSERT_TRUE(w.close());
    ASSERT_TRUE(pump_until([&] { return closed; }));
    // After closing, every action fails, and so does every query, including a second close.
    EXPECT_FALSE(w.navigate(local_url("plain.html")));
    EXPECT_FALSE(w.eval("1"));
    EXPECT_FALSE(w.set_focus());
    EXPECT_FALSE(w.minimize());
    EXPECT_FALSE(w.is_fullscreen());
    EXPECT_FALSE(w.set_fullscreen(true));
    EXPECT_FALSE(w.title());
    EXPECT_FALSE(w.inner_size());
    EXPECT_FALSE(w.close());
    bool ran = false;
    auto native = w.native_webview();
    // A closed window hands out no native view, so the controller routine never runs.
    EXPECT_FALSE(native);
    if (native)
        static_cast<webview2::WebViewHost*>(native->object)
            ->run_with_controller([&](webview2::ICoreWebView2Controller*, webview2::ICoreWebView2Environment*) { ran = true; });
    EXPECT_FALSE(ran);
}

TEST_F(WindowTest, TrayIconsTakeOnlyWellFormedImages) {
    struct Case {
        const char* name;
        std::optional<Icon> icon;
        bool built;
    };
    // 16 * 16 * 4 - 1 bytes is one byte short. 0 x 0 has no pixels. 2 x 1 with 8 bytes is exactly
    // width * height * 4.
    const Case cases[] = {
        {"no image", std::nullopt, true},
        {"16 x 16", Icon{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0x80)}, true},
        {"2 x 1", Icon{2, 1, std::vector<std::uint8_t>(8, 0xff)}, true},
        {"data short of its size", Icon{16, 16, std::vector<std::uint8_t>(16 * 16 * 4 - 1)}, false},
        {"no pixels", Icon{0, 0, {}}, false},
    };
    for (const auto& c : cases) {
        TrayOptions options;
        options.icon = c.icon;
        // A tray is built with a one-item menu.
        options.menu = {{"quit", "Quit", true}};
        auto tray = world->backend.create_tray(std::move(options));
        EXPECT_EQ(tray.has_value(), c.built) << c.name;
    }
}

TEST_F(WindowTest, WindowsShowTheirIconAndTakeOnlyWellFormedImages) {
    // Straight alpha with every alpha value kind, so a premultiplied copy would show.
    Icon picture{16, 16, std::vector<std::uint8_t>(16 * 16 * 4)};
    // Varied bytes in every channel, wrapping modulo 256. For example, byte 7 (the alpha of pixel
    // 1) is 7 * 7 + 7 / 4 = 50.
    for (std::size_t i = 0; i < picture.rgba.size(); ++i) picture.rgba[i] = std::uint8_t(i * 7 + i / 4);
    for (std::size_t corner : {0u, 15u, 240u, 255u}) picture.rgba[corner * 4 + 3] = 0;
    struct Case {
        const char* name;
        std::optional<Icon> icon;
        bool built;
    };
    const Case cases[] = {
        {"no image", std::nullopt, true},
        {"16 x 16", picture, true},
        {"data short of its size", Icon{16, 16, std::vector<std::uint8_t>(16 * 16 * 4 - 1)}, false},
        {"no pixels", Icon{0, 0, {}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowEvents events;
        bool closed = false;
        events.closed = [&] { closed = true; };
        auto window = world->backend.create_window(
            WindowOptions{.label = "icon", .url = local_url("plain.html"), .icon = c.icon}, events);
        // A malformed image makes create_window fail rather than open the window without an icon.
        ASSERT_EQ(window.has_value(), c.built);
        if (!window) continue;
        auto& w = static_cast<WebWindow&>(**window);
        GdkPixbuf* shown = gtk_window_get_icon(w.gtk_window());
        if (!c.icon) {
            EXPECT_EQ(shown, nullptr);
        } else {
            ASSERT_NE(shown, nullptr);
            EXPECT_EQ(gdk_pixbuf_get_width(shown), 16);
            EXPECT_EQ(gdk_pixbuf_get_height(shown), 16);
            EXPECT_TRUE(gdk_pixbuf_get_has_alpha(shown));
            // A rowstride of 16 * 4 means the rows are packed, so the pixels compare as one block
            // of 1024 bytes.
            ASSERT_EQ(gdk_pixbuf_get_rowstride(shown), 16 * 4);
            const guint8* pixels = gdk_pixbuf_read_pixels(shown);
            // The shown bytes must equal the given straight-alpha data exactly.
            EXPECT_EQ(std::vector<std::uint8_t>(pixels, pixels + 16 * 16 * 4), c.icon->rgba);
        }
        ASSERT_TRUE(w.close());
        ASSERT_TRUE(pump_until([&] { return closed; }));
    }
}

TEST_F(WindowTest, HandsItsWebViewToAPrintRoutine) {
    using namespace webview2;
    WebWindow& w = open(local_url("plain.html"));
    bool ran = false;
    auto native = w.native_webview();
    ASSERT_TRUE(native);
    // The interface name says what kind of object native->object points to before the cast.
    EXPECT_EQ(native->interface, WebViewHost::interface_name);
    auto* host = static_cast<WebViewHost*>(native->object);
    // A failed ASSERT inside the routine only returns from the lambda. handed tells whether the
    // routine could be run at all.
    auto handed = host->run_with_controller([&](ICoreWebView2Controller* controller, ICoreWebView2Environment* environment) {
        ran = true;
        ASSERT_NE(controller, nullptr);
        ASSERT_NE(environment, nullptr);
        com_ptr<ICoreWebView2> core;
        ASSERT_EQ(controller->get_CoreWebView2(core.put()), S_OK);
        com_ptr<ICoreWebView2_16> view;
        // Both the view and the environment must answer the queries for their newer interfaces.
        EXPECT_EQ(core.query(view), S_OK);
        com_ptr<ICoreWebView2Environment6> env;
        EXPECT_EQ(com_ptr<ICoreWebView2Environment>::copy(environment).query(env), S_OK);
    });
    ASSERT_TRUE(handed.has_value()) << handed.error();
    EXPECT_TRUE(ran);
    ASSERT_TRUE(w.close());
    ASSERT_TRUE(pump_until([] { return world->windows.empty(); }));
}

TEST(GtkLoop, PostsAndTimersRunInOrderUntilQuit) {
    std::vector<std::string> seen;
    // Posts and timers go through this backend's own loop.
    GtkBackend loop;  // its own: once quit, a backend's loop stays ended
    // Posted from another thread before the loop runs; as the first post, it runs first.
    std::thread other([&] { loop.post([&] { seen.push_back("from another thread"); }); });
    other.join();
    loop.post([&] { seen.push_back("first"); });
    loop.post([&] { seen.push_back("second"); });
    loop.add_timer(std::chrono::milliseconds(40), [&] { seen.push_back("timer 40"); });
    // The 10 ms timer cancels this one before it can fire.
    TimerId cancelled = loop.add_timer(std::chrono::milliseconds(20), [&] { seen.push_back("cancelled"); });
    loop.add_timer(std::chrono::milliseconds(10), [&] {
        seen.push_back("timer 10");
        loop.cancel_timer(cancelled);
    });
    loop.add_timer(std::chrono::milliseconds(60), [&] {
        seen.push_back("quit");
        // After quit, neither this post nor the other 60 ms timer runs, so seen ends at "quit".
        loop.quit();
        loop.post([&] { seen.push_back("after quit"); });
    });
    loop.add_timer(std::chrono::milliseconds(60), [&] { seen.push_back("same moment, after quit"); });
    loop.run();
    // Runs the default main context for another 50 ms. The expected list still holds nothing
    // queued after quit.
    pump_until([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(seen, (std::vector<std::string>{"from another thread", "first", "second", "timer 10", "timer 40", "quit"}));
    // A second run must return without running anything.
    loop.run();  // once ended, the loop does not run again
}

}  // namespace
