/*
 * Tests AppHandle::wait_for with result channels, where a wait ends when the outcome arrives, the
 * channel closes, or the 30 s limit passes. Each command gets its own channel, and the handler
 * answers from the loop. Answering wires a shell's call handler to a start routine, and Waiting
 * keeps every sending end in a deque so the test decides when and how each wait ends. Printing
 * hands the sender to a WebView2 print whose completion handler sends the result. The print tests
 * script `fake`, from the harness window's webview2(), to control completions, failing or empty
 * interface steps and how the routine is handed over; one test checks that a throwing completion
 * handler ends the application with 101.
 */
#include <deque>
#include <functional>

#include "tests/trellis/core/framework_fixture.h"
#include "platform/webview2/com_object.h"
#include "platform/webview2/com_ptr.h"
#include "trellis/core/result_channel.h"

namespace trellis::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The deadline for every wait in this file; the timeout tests advance the clock by exactly this
// much.
constexpr auto limit = 30s;

// Answers the call from the loop once rx has its outcome.
void answer_when_ready(Invoke& invoke, Receiver<std::string> rx) {
    // The responder is moved into the callback so it can answer after the handler has returned. A
    // value resolves the call, while a closed channel or a timeout rejects it with a fixed text.
    invoke.webview.app.wait_for(std::move(rx), limit, [r = std::move(invoke.responder)](auto got) mutable {
        if (got)
            r.resolve(*got);
        else
            r.reject(got.error() == RecvError::closed ? "closed" : "timed out");
    });
}

// Every command waits on a channel of its own and answers from the loop once it has its outcome.
// start is given the sending end; an error from it refuses the call instead.
struct Answering {
    using Start = std::function<std::expected<void, std::string>(Invoke&, Sender<std::string>)>;
    Shell shell;

    explicit Answering(Start start) {
        // start is moved into the handler; each invocation makes a fresh channel, so concurrent
        // calls never share one.
        shell.on_call = [start = std::move(start)](Invoke& invoke) {
            auto [tx, rx] = make_result_channel<std::string>();
            // A start error rejects the call at once, and rx is dropped without any wait.
            if (auto started = start(invoke, std::move(tx)); !started)
                invoke.responder.reject(started.error());
            else
                answer_when_ready(invoke, std::move(rx));
            // Returning true claims every command, whatever its name.
            return true;
        };
    }
};

// "wait" waits on a channel whose sending end the test holds.
struct Waiting : Answering {
    // Indexed by call order. Entries are optionals so a test can reset one to drop that sender,
    // closing its channel, while later indices stay put.
    std::deque<std::optional<Sender<std::string>>> senders;

    Waiting()
        : Answering([this](Invoke& invoke, Sender<std::string> tx) -> std::expected<void, std::string> {
              // wait_early sends before the wait begins, so the value is already queued when
              // wait_for is called.
              if (invoke.command == "wait_early") tx.send("early");
              senders.emplace_back(std::move(tx));
              return {};
          }) {}
};

TEST(Wait, OverlappingWaitsEachEndOnTheirOwnOutcome) {
    Waiting w;
    auto h = w.shell.started();
    auto* main = h.window("main");

    auto a = main->invoke("wait");
    h.advance(1s);
    auto b = main->invoke("wait");  // starts while a waits
    auto c = main->invoke("wait");

    // Sending on b's channel settles only b; a, started before it, and c, started after, keep
    // waiting.
    w.senders[1]->send("b done");
    h.run_until_idle();
    EXPECT_EQ(b->value(), "b done");
    EXPECT_FALSE(a->settled());
    EXPECT_FALSE(c->settled());

    w.senders[0].reset();  // a's last sender goes: closed, at once
    h.run_until_idle();
    EXPECT_EQ(a->value(), "closed");
    EXPECT_FALSE(c->settled());

    h.advance(limit - 1ms);  // c started 1 s after a
    EXPECT_FALSE(c->settled());
    // Still inside c's deadline, so the receiving end exists.
    EXPECT_TRUE(w.senders[2]->receiver_alive());
    h.advance(1ms);
    EXPECT_EQ(c->value(), "timed out");
    // A sender can tell without sending that nobody waits any more.
    EXPECT_FALSE(w.senders[2]->receiver_alive());
    EXPECT_FALSE(w.senders[2]->send("too late")) << "the receiving end is gone after the wait";
    // Each call was answered exactly once, whatever ended it.
    for (const auto* r : {a.get(), b.get(), c.get()}) EXPECT_EQ(r->answers(), 1);
}

TEST(Wait, AnOutcomeQueuedBeforeTheWaitAnswersAtOnce) {
    Waiting w;
    auto h = w.shell.started();
    auto early = h.window("main")->invoke("wait_early");
    // Settled without any clock advance, so a queued value needs no deadline tick to be delivered.
    EXPECT_EQ(early->value(), "early");
}

TEST(Wait, AnOutcomeQueuedAtTheDeadlineWinsOverIt) {
    Waiting w;
    auto h = w.shell.started();
    // Due at the same moment as the wait's deadline, and set first, so it runs first.
    h.backend().add_timer(limit, [&] { w.senders[0]->send("just in time"); });
    // The timer was added before this invoke, so it is ordered ahead of the wait's deadline at the
    // same moment.
    auto call = h.window("main")->invoke("wait");
    h.advance(limit);
    EXPECT_EQ(call->value(), "just in time");
}

// Ending the first of 200 waits while the rest still wait shows waits are not nested. The upper
// half is then sent in reverse order and the lower half closed; every call still gets its own
// outcome, once.
TEST(Wait, TwoHundredWaitsInFlightAnswerInAnyOrderWithoutHoldingEachOther) {
    Waiting w;
    auto h = w.shell.started();
    std::vector<std::shared_ptr<const headless::CallResult>> calls;
    for (int i = 0; i < 200; ++i) calls.push_back(h.window("main")->invoke("wait"));

    w.senders[0]->send("outer");  // the first wait ends while 199 later ones still wait
    h.run_until_idle();
    EXPECT_EQ(calls[0]->value(), "outer");
    for (int i = 1; i < 200; ++i) ASSERT_FALSE(calls[i]->settled());

    for (int i = 199; i >= 100; --i) w.senders[i]->send("v" + std::to_string(i));
    for (int i = 1; i < 100; ++i) w.senders[i].reset();
    h.run_until_idle();
    for (int i = 1; i < 200; ++i) {
        EXPECT_EQ(calls[i]->value(), i < 100 ? json("closed") : json("v" + std::to_string(i))) << i;
        EXPECT_EQ(calls[i]->answers(), 1);
    }
}

TEST(Wait, ASendFromAnotherThreadWakesTheLoop) {
    Waiting w;
    std::thread worker;
    w.shell.on_setup = [&](AppHandle& app) -> std::expected<void, std::string> {
        auto [tx, rx] = make_result_channel<std::string>();
        // Waits from setup rather than from a command; the callback maps the expected text to 5
        // and any other outcome to 1.
        app.wait_for(std::move(rx), 10s, [app](auto got) { app.exit(got && *got == "from worker" ? 5 : 1); });
        // The sender is moved into the worker, which then holds the only sending end; its send
        // wakes the loop.
        worker = std::thread([tx = std::move(tx)] { tx.send("from worker"); });
        return {};
    };
    EXPECT_EQ(w.shell.app().run(), 5);
    worker.join();
}

// The print road in miniature, over the WebView2 stand-in: the routine starts a print whose
// completion handler sends the outcome; the command answers it from the loop.
class Completion final
    : public webview2::ComObject<Completion, webview2::ICoreWebView2PrintCompletedHandler> {
public:
    explicit Completion(Sender<std::string> tx) : tx_(std::move(tx)) {}
    // Sends printed only when hr succeeded and status is 0, otherwise the status number:
    // complete(1, S_OK, 1) gives status 1, and a failed hr with status 0 gives status 0.
    webview2::HRESULT Invoke(webview2::HRESULT hr, webview2::COREWEBVIEW2_PRINT_STATUS status) override {
        tx_.send(webview2::succeeded(hr) && status == 0 ? "printed" : "status " + std::to_string(status));
        return webview2::S_OK;
    }

private:
    // The handler's own sender; while the handler lives the channel stays open, and releasing it
    // unused closes the channel.
    Sender<std::string> tx_;
};

// Walks from the controller to a print: the core web view, then ICoreWebView2_2 for the
// environment, ICoreWebView2Environment6 for print settings, and ICoreWebView2_16 for Print. Each
// early failure sends a text and returns. On a successful Print the only remaining sender is the
// copy held by the Completion handler.
void print_silently(Sender<std::string> tx, webview2::ICoreWebView2Controller* controller) {
    using namespace webview2;
    com_ptr<ICoreWebView2> view;
    // The (void) cast drops send's result so the send and the return fit in one statement of a
    // void function.
    if (failed(controller->get_CoreWebView2(view.put())) || !view) return (void)tx.send("no web view");
    com_ptr<ICoreWebView2_2> view2;
    com_ptr<ICoreWebView2Environment> env;
    com_ptr<ICoreWebView2Environment6> env6;
    com_ptr<ICoreWebView2PrintSettings> settings;
    if (failed(view.query(view2)) || !view2 || failed(view2->get_Environment(env.put())) || !env ||
        failed(env.query(env6)) || !env6 || failed(env6->CreatePrintSettings(settings.put())) || !settings)
        return (void)tx.send("no settings: " + take_error_info());
    com_ptr<ICoreWebView2PrintSettings2> settings2;
    // The printer name is optional: without ICoreWebView2PrintSettings2 the print goes ahead with
    // no name set.
    if (succeeded(settings.query(settings2)) && settings2) settings2->put_PrinterName(u"Label \u00e9 \U0001F5A8");
    settings->put_ShouldPrintBackgrounds(TRUE);
    com_ptr<ICoreWebView2_16> view16;
    // The message carries hresult_hex of E_NOINTERFACE, and the test compares that exact text.
    if (failed(view.query(view16)) || !view16) return (void)tx.send("no print: " + hresult_hex(E_NOINTERFACE));
    // attach adopts the new object's initial reference rather than adding one.
    auto handler = com_ptr<ICoreWebView2PrintCompletedHandler>::attach(new Completion(tx));
    // Only a synchronous Print failure is reported here; a success sends nothing now and leaves
    // the outcome to the handler.
    if (HRESULT hr = view16->Print(settings.get(), handler.get()); failed(hr)) tx.send("print failed " + hresult_hex(hr));
}

// The routine holds the only sending end: dropping it unused closes the channel.
struct Printing : Answering {
    Printing()
        : Answering([](Invoke& invoke, Sender<std::string> tx) {
              // An error from with_webview2 becomes the start error and so the call's rejection,
              // as HandOver::fail shows with not ready.
              return with_webview2(
                  *invoke.webview.window(),
                  [tx](webview2::ICoreWebView2Controller* c, webview2::ICoreWebView2Environment*) { print_silently(tx, c); });
          }) {}
};

TEST(PrintRoad, CompletionsArriveLaterFromTheLoopAndEachPrintGetsItsOwn) {
    Printing p;
    auto h = p.shell.started();
    auto* main = h.window("main");
    auto& fake = main->webview2();

    // Four prints, each with its own completion script set just before it: after 150 ms, only when
    // the test calls complete, never, and released unused.
    fake.set_completion({webview2::CompletionScript::When::after, 150ms, webview2::S_OK, 0});
    auto first = main->invoke("print");
    fake.set_completion({webview2::CompletionScript::When::on_request});
    auto second = main->invoke("print");  // while the first waits
    fake.set_completion({webview2::CompletionScript::When::never});
    auto third = main->invoke("print");
    fake.set_completion({webview2::CompletionScript::When::dropped});
    auto fourth = main->invoke("print");
    h.run_until_idle();
    EXPECT_EQ(fourth->value(), "closed") << "a handler released unused closes the channel at once";

    // complete(1, …) targets the second print by its zero-based index, with status 1.
    ASSERT_TRUE(fake.complete(1, webview2::S_OK, 1));
    h.run_until_idle();
    EXPECT_EQ(second->value(), "status 1");
    EXPECT_FALSE(first->settled());

    h.advance(150ms);
    EXPECT_EQ(first->value(), "printed");
    EXPECT_FALSE(third->settled());
    // The third print never completes, so only the deadline ends it.
    h.advance(limit);
    EXPECT_EQ(third->value(), "timed out");

    // All four calls reached Print, including the one whose handler was released unused.
    ASSERT_EQ(fake.prints().size(), 4u);
    EXPECT_EQ(fake.prints()[0].printer_name, "Label \u00e9 \U0001F5A8");
    EXPECT_EQ(fake.prints()[0].backgrounds, true);
    EXPECT_EQ(fake.live_print_settings(), 0u) << "every settings object was released";
}

TEST(PrintRoad, TheStandInScriptsMissingInterfacesRefusedNamesAndTheHandOver) {
    Printing p;
    auto h = p.shell.started();
    auto* main = h.window("main");
    auto& fake = main->webview2();

    // yields_nothing makes the step succeed but return a null pointer, which trips the !view
    // check.
    fake.set_step(webview2::Step::core_webview2, {webview2::S_OK, /*yields_nothing=*/true});
    EXPECT_EQ(main->invoke("print")->value(), "no web view");
    // An empty step script restores normal behaviour before the next check.
    fake.set_step(webview2::Step::core_webview2, {});

    // The third field becomes the error info text that print_silently appends.
    fake.set_step(webview2::Step::query_environment6, {webview2::E_NOINTERFACE, false, "no environment 6"});
    EXPECT_EQ(main->invoke("print")->value(), "no settings: no environment 6");
    fake.set_step(webview2::Step::query_environment6, {});

    fake.set_step(webview2::Step::query_webview2_16, {webview2::S_OK, /*yields_nothing=*/true});
    EXPECT_EQ(main->invoke("print")->value(), "no print: 0x80004002");
    fake.set_step(webview2::Step::query_webview2_16, {});

    // With this printer name refused, prints()[0] records no name.
    fake.refuse_printer("Label \u00e9 \U0001F5A8");
    fake.set_completion({webview2::CompletionScript::When::on_request});
    auto refused_name = main->invoke("print");
    // keep leaves the handler in place so the second complete reaches it as well. The first
    // outcome, a failed hr with status 0, already gave status 0, and the later send does not
    // replace it.
    ASSERT_TRUE(fake.complete(0, webview2::E_FAIL, 0, /*keep=*/true));
    ASSERT_TRUE(fake.complete(0, webview2::S_OK, 0)) << "a second invocation reaches the handler too";
    h.run_until_idle();
    EXPECT_EQ(refused_name->value(), "status 0") << "printed with the default printer, failure code kept";
    EXPECT_EQ(fake.prints()[0].printer_name, std::nullopt);

    fake.set_step(webview2::Step::print, {webview2::E_ABORT});
    EXPECT_EQ(main->invoke("print")->value(), "print failed 0x80004004");
    fake.set_step(webview2::Step::print, {});

    // drop discards the routine without running it, so its only sender is destroyed and the wait
    // sees closed; fail returns the given text as the start error.
    fake.set_hand_over(webview2::HandOver::drop);
    EXPECT_EQ(main->invoke("print")->value(), "closed") << "a dropped routine leaves no sender";
    EXPECT_EQ(fake.routines_dropped(), 1u);
    fake.set_hand_over(webview2::HandOver::fail, "not ready");
    EXPECT_EQ(main->invoke("print")->value(), "not ready");
}

class ThrowingCompletion final
    : public webview2::ComObject<ThrowingCompletion, webview2::ICoreWebView2PrintCompletedHandler> {
public:
    webview2::HRESULT Invoke(webview2::HRESULT, webview2::COREWEBVIEW2_PRINT_STATUS) override {
        throw std::runtime_error("boom in completion");
    }
};

TEST(PrintRoad, ACompletionHandlerThatThrowsEndsTheApplicationWith101) {
    Shell shell;
    shell.on_call = [](Invoke& invoke) {
        // The call resolves with whether the routine was handed over, before any completion
        // arrives; the throw happens later, when the scripted completion fires.
        auto handed = with_webview2(*invoke.webview.window(), [](webview2::ICoreWebView2Controller* controller,
                                                                   webview2::ICoreWebView2Environment*) {
            using namespace webview2;
            com_ptr<ICoreWebView2> view;
            com_ptr<ICoreWebView2_16> view16;
            controller->get_CoreWebView2(view.put());
            view.query(view16);
            auto handler = com_ptr<ICoreWebView2PrintCompletedHandler>::attach(new ThrowingCompletion);
            // Print is called with no settings; the throwing handler runs only when the completion
            // scheduled 10 ms later fires.
            view16->Print(nullptr, handler.get());
        });
        invoke.responder.resolve(handed.has_value());
        return true;
    };
    auto h = shell.started();
    h.window("main")->webview2().set_completion({webview2::CompletionScript::When::after, 10ms});
    EXPECT_EQ(h.window("main")->invoke("print")->value(), true);
    ::testing::internal::CaptureStderr();
    // Advancing 10 ms fires the completion; its exception ends the application with 101 and its
    // message on stderr.
    h.advance(10ms);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(h.exit_code(), 101);
    EXPECT_NE(err.find("boom in completion"), std::string::npos) << err;
}

}  // namespace
}  // namespace trellis::testing
