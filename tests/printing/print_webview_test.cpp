/*
 * Drives the "print" call of the main window against a fake WebView2 and checks what the page gets
 * back. Each step of the print routine can be scripted to fail or to succeed without a result,
 * which rejects the call at once with a stage prefix plus com_error_text. A print that reaches
 * WebView2 stays unsettled until the fake's complete() runs its handler and the harness loop runs.
 * It resolves to null on success and otherwise answers "print did not complete (status N)". A
 * timer answers "print timed out" if no completion arrives by the limit, and later completions are
 * then discarded.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/webview2/com.h"
#include "tests/printing/print_fixture.h"
#include "printing/com_error.h"

namespace varnix::testing {
namespace {

using trellis::headless::CallResult;
using webview2::Step;
using webview2::StepScript;

// Members initialise in declaration order and each is taken from the one before it (harness from
// shell, window from harness, fake from window), so they must stay in this order.
struct Routine : ::testing::Test {
    PrintShell shell;
    trellis::headless::Harness h = shell.started();
    trellis::headless::WindowSim* main = h.window("main");
    webview2::FakeWebView2& fake = main->webview2();

    // The printer argument overwrites any "printer" key already in extra; the returned result may
    // still be unsettled.
    std::shared_ptr<const CallResult> print(const std::string& printer = "Front Desk", json extra = json::object()) {
        extra["printer"] = printer;
        return main->invoke("print", std::move(extra));
    }
};

// A description from the error info has its trailing whitespace trimmed, keeps its leading
// whitespace, and is followed by the code in parentheses. With no usable description the system
// message is used, and with neither the code alone appears as uppercase hex. A whitespace-only
// description such as " \r\n" counts as none.
TEST(ComErrorText, DescriptionTrimmedThenTheCodeOrTheCodeAlone) {
    struct Case {
        std::optional<std::string> error_info;
        webview2::HRESULT hr;
        const char* text;
    } cases[] = {
        {"The printer is offline. \r\n", webview2::E_FAIL, "The printer is offline. (0x80004005)"},
        {"  leading space stays\t", webview2::E_FAIL, "  leading space stays (0x80004005)"},
        {std::nullopt, webview2::E_NOINTERFACE, "No such interface supported (0x80004002)"},
        {" \r\n", webview2::E_ABORT, "Operation aborted (0x80004004)"},
        {std::nullopt, static_cast<webview2::HRESULT>(0x8007139Fu), "0x8007139F"},
        {std::nullopt, static_cast<webview2::HRESULT>(0x80abcdefu), "0x80ABCDEF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Cases without error info set nothing, so they rely on the previous case's description
        // having been taken.
        if (c.error_info) webview2::set_error_info(*c.error_info);
        EXPECT_EQ(com_error_text(c.hr), c.text);
        // The description is consumed even when it is not shown, as in the whitespace-only case.
        EXPECT_EQ(webview2::take_error_info(), "") << "the description is taken";
    }
}

// A script of {S_OK, true} makes a step succeed but yield nothing. The routine then names its own
// error: Invalid pointer for most steps, or No such interface for the query steps. Four steps
// share the "CreatePrintSettings failed" prefix.
TEST_F(Routine, EachEarlyFailureAnswersAtOnceWithItsStepAndNothingIsPrinted) {
    using webview2::E_ABORT, webview2::E_FAIL, webview2::E_NOINTERFACE, webview2::E_OUTOFMEMORY,
        webview2::E_UNEXPECTED, webview2::S_OK;
    struct Case {
        Step step;
        StepScript script;
        const char* text;
    } cases[] = {
        {Step::core_webview2, {E_FAIL, false, "The controller is closed. \r\n"},
         "CoreWebView2 unavailable: The controller is closed. (0x80004005)"},
        {Step::core_webview2, {S_OK, true}, "CoreWebView2 unavailable: Invalid pointer (0x80004003)"},
        {Step::query_webview2_2, {E_NOINTERFACE}, "CreatePrintSettings failed: No such interface supported (0x80004002)"},
        {Step::environment, {static_cast<webview2::HRESULT>(0x8007139Fu)}, "CreatePrintSettings failed: 0x8007139F"},
        {Step::environment, {S_OK, true}, "CreatePrintSettings failed: Invalid pointer (0x80004003)"},
        {Step::query_environment6, {E_NOINTERFACE, false, "Needs a newer runtime."},
         "CreatePrintSettings failed: Needs a newer runtime. (0x80004002)"},
        {Step::query_environment6, {S_OK, true}, "CreatePrintSettings failed: No such interface supported (0x80004002)"},
        {Step::create_print_settings, {E_OUTOFMEMORY},
         "CreatePrintSettings failed: Not enough memory resources are available to complete this operation. "
         "(0x8007000E)"},
        {Step::create_print_settings, {S_OK, true}, "CreatePrintSettings failed: Invalid pointer (0x80004003)"},
        {Step::query_webview2_16, {E_NOINTERFACE}, "ICoreWebView2_16 (Print) unavailable: No such interface supported (0x80004002)"},
        {Step::query_webview2_16, {S_OK, true}, "ICoreWebView2_16 (Print) unavailable: No such interface supported (0x80004002)"},
        {Step::print, {E_UNEXPECTED, false, "Printing is disabled by policy."},
         "Print() call failed: Printing is disabled by policy. (0x8000FFFF)"},
        {Step::print, {E_ABORT, false, "\t"}, "Print() call failed: Operation aborted (0x80004004)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fake.set_step(c.step, c.script);
        // The rejection is already settled when invoke returns.
        auto call = print();  // the clock never moves: nothing is waited for
        EXPECT_TRUE(call->rejected());
        EXPECT_EQ(call->value(), c.text);
        fake.set_step(c.step, {});
    }
    // Because no print is made and the settings, completions and timers are all released, failed
    // cases leave nothing for later calls to trip over.
    EXPECT_TRUE(fake.prints().empty());
    EXPECT_EQ(fake.live_print_settings(), 0u) << "settings made before a failure are released";
    EXPECT_EQ(fake.pending_completions(), 0u);
    EXPECT_EQ(h.backend().loop().pending_timers(), 0u) << "no wait is left behind";
}

// The refused printer name leaves a description behind. The later null result from
// query_webview2_16 must report its own system text, not that description.
TEST_F(Routine, AFailureDescribesItselfNeverWithWhatAnEarlierFailureLeft) {
    fake.set_step(Step::put_printer_name, {webview2::E_INVALIDARG, false, "No queue named Front Desk."});
    fake.set_step(Step::query_webview2_16, {webview2::S_OK, true});
    EXPECT_EQ(print()->value(), "ICoreWebView2_16 (Print) unavailable: No such interface supported (0x80004002)");

    fake.set_step(Step::put_printer_name, {});
    fake.set_step(Step::query_webview2_16, {});
    // Error info set by unrelated code before the print must not be attached to the core-webview
    // failure either.
    fake.set_step(Step::core_webview2, {webview2::S_OK, true});
    webview2::set_error_info("left by some other call");
    EXPECT_EQ(print()->value(), "CoreWebView2 unavailable: Invalid pointer (0x80004003)");
}

// When the framework cannot hand the routine over, its text is passed through without a stage
// prefix, and the routine never runs.
TEST_F(Routine, AFailedHandOverAnswersTheFrameworksTextAtOnce) {
    fake.set_hand_over(webview2::HandOver::fail, "the web view is not ready");
    auto call = print();
    EXPECT_EQ(call->value(), "the web view is not ready");
    EXPECT_TRUE(call->rejected());
    EXPECT_EQ(fake.routines_run(), 0u);
    EXPECT_EQ(h.backend().loop().pending_timers(), 0u);
}

// A dropped hand-over cannot ever complete, so the call times out at once rather than after the
// limit.
TEST_F(Routine, APrintThatCanNoLongerReportTimesOutAtOnce) {
    fake.set_hand_over(webview2::HandOver::drop);
    auto dropped = print();
    EXPECT_EQ(dropped->value(), "print timed out");
    EXPECT_EQ(fake.routines_dropped(), 1u);

    fake.set_hand_over(webview2::HandOver::run);
    // The handler is released without being called. The print itself was made, yet the answer is
    // the immediate timeout and no timer is left pending.
    fake.set_completion({When::dropped});
    auto released = print();
    EXPECT_EQ(released->value(), "print timed out") << "WebView2 released the handler without calling it";
    EXPECT_EQ(fake.prints().size(), 1u);
    EXPECT_EQ(h.backend().loop().pending_timers(), 0u);
}

// Each case builds its own shell because refuse_printer and scripted steps persist on the fake. A
// refused setting is left unset (nullopt) while the other still applies, and the print goes ahead
// to wait for its completion.
TEST(RoutineSettings, RefusedSettingsAreIgnoredAndThePrintAnswersWithItsCompletion) {
    struct Case {
        const char* what;
        std::optional<Step> step;
        StepScript script;
        bool refuse_name;
        std::optional<std::string> printer_name;
        std::optional<bool> backgrounds;
    } cases[] = {
        {"no PrintSettings2", Step::query_print_settings2, {webview2::E_NOINTERFACE}, false, std::nullopt, true},
        {"PrintSettings2 yields nothing", Step::query_print_settings2, {webview2::S_OK, true}, false, std::nullopt, true},
        {"printer name refused", std::nullopt, {}, true, std::nullopt, true},
        {"backgrounds refused", Step::put_should_print_backgrounds, {webview2::E_NOTIMPL}, false, "Front Desk",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PrintShell shell;
        auto h = shell.started();
        auto& fake = h.window("main")->webview2();
        if (c.step) fake.set_step(*c.step, c.script);
        if (c.refuse_name) fake.refuse_printer("Front Desk");
        auto call = h.window("main")->invoke("print", {{"printer", "Front Desk"}});
        ASSERT_EQ(fake.prints().size(), 1u);
        EXPECT_EQ(fake.prints()[0].printer_name, c.printer_name);
        EXPECT_EQ(fake.prints()[0].backgrounds, c.backgrounds);
        EXPECT_FALSE(call->settled());
        // complete(index, code, status) returns whether a handler for that print index was still
        // there to call.
        ASSERT_TRUE(fake.complete(0, webview2::S_OK, 2));
        h.run_until_idle();
        EXPECT_EQ(call->value(), "print did not complete (status 2)");
    }
}

// Names pass through untouched, with no trimming, and non-ASCII UTF-8 and punctuation are kept.
// Backgrounds are always requested.
TEST_F(Routine, ThePrinterNameReachesWebView2AsGivenWithBackgrounds) {
    const std::vector<std::string> names = {" Front Desk ", "\xc3\x89tiquettes \xe2\x91\xa0 \xf0\x9f\x96\xa8",
                                            "HP LaserJet (Copy 1)"};
    for (const auto& name : names) print(name);
    ASSERT_EQ(fake.prints().size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(fake.prints()[i].printer_name, names[i]);
        EXPECT_EQ(fake.prints()[i].backgrounds, true);
    }
}

// Success needs both a success code (S_OK or S_FALSE) and status 0. Any other pair answers with
// the status only, never the code or its error info, and a negative status is shown signed.
TEST_F(Routine, TheCompletionDecidesBySuccessCodeAndStatusAndShowsTheStatusOnly) {
    struct Case {
        webview2::HRESULT error_code;
        webview2::COREWEBVIEW2_PRINT_STATUS status;
        json answer;
    } cases[] = {
        {webview2::S_OK, 0, nullptr},
        {webview2::S_FALSE, 0, nullptr},
        {webview2::S_OK, 1, "print did not complete (status 1)"},
        {webview2::E_FAIL, 0, "print did not complete (status 0)"},
        {webview2::hresult_from_win32(webview2::ERROR_INVALID_PRINTER_NAME), 2, "print did not complete (status 2)"},
        {webview2::S_OK, -7, "print did not complete (status -7)"},
    };
    std::vector<std::shared_ptr<const CallResult>> calls;
    // All prints are issued before any completes, so print index i matches case i.
    for (std::size_t i = 0; i < std::size(cases); ++i) calls.push_back(print());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        webview2::set_error_info("details of the failure code");
        ASSERT_TRUE(fake.complete(i, cases[i].error_code, cases[i].status));
    }
    h.run_until_idle();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(calls[i]->value(), cases[i].answer) << i;
        EXPECT_EQ(calls[i]->resolved(), cases[i].answer.is_null()) << i;
    }
    EXPECT_EQ(webview2::take_error_info(), "") << "the failure code's information is released";
}

TEST_F(Routine, TheFirstCompletionWinsOverALaterCallOfTheSameHandler) {
    auto call = print();
    // With keep set, the handler stays callable, so the second call reaches the routine before the
    // loop has delivered the first.
    ASSERT_TRUE(fake.complete(0, webview2::S_OK, 1, /*keep=*/true));
    ASSERT_TRUE(fake.complete(0, webview2::S_OK, 0));  // before the loop has looked
    h.run_until_idle();
    EXPECT_EQ(call->value(), "print did not complete (status 1)");
    EXPECT_EQ(call->answers(), 1);
}

// A completion queued exactly at the limit is taken, and one 1 ms later times out. Advancing to
// limit minus 1 ms shows nothing settled, and the next 1 ms settles it either way.
TEST(RoutineLimit, AnOutcomeQueuedByTheDeadlineIsTakenAndALaterOneTimesOut) {
    struct Case {
        std::optional<int> limit_ms;
        std::chrono::milliseconds delay;
        json answer;
    } cases[] = {
        {std::nullopt, 30s, nullptr},
        {std::nullopt, 30s + 1ms, "print timed out"},
        {50, 50ms, nullptr},
        {50, 51ms, "print timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay.count());
        PrintShell shell;
        auto h = shell.started();
        auto* main = h.window("main");
        main->webview2().set_completion({When::after, c.delay});
        json args = {{"printer", "Front Desk"}};
        if (c.limit_ms) args["limit_ms"] = *c.limit_ms;
        // Without limit_ms the default print_limit applies; the 30s cases depend on its value.
        auto limit = c.limit_ms ? std::chrono::milliseconds(*c.limit_ms) : print_limit;
        auto call = main->invoke("print", args);
        h.advance(limit - 1ms);
        EXPECT_FALSE(call->settled());
        h.advance(1ms);
        EXPECT_TRUE(call->settled());
        EXPECT_EQ(call->value(), c.answer);
        // A further second passes to show that the timer or completion left over adds no second
        // answer.
        h.advance(1s);
        EXPECT_EQ(call->answers(), 1);
    }
}

// After the timeout, completing index 0 must not settle the next print, which waits on index 1.
TEST_F(Routine, ACompletionAfterTheLimitIsDiscardedAndTheNextPrintGetsItsOwn) {
    auto late = print();
    h.advance(31s);
    EXPECT_EQ(late->value(), "print timed out");

    auto next = print();
    ASSERT_TRUE(fake.complete(0, webview2::S_OK, 0));
    h.run_until_idle();
    EXPECT_EQ(late->value(), "print timed out");
    EXPECT_EQ(late->answers(), 1);
    EXPECT_FALSE(next->settled()) << "the late completion belongs to the first print only";

    ASSERT_TRUE(fake.complete(1, webview2::S_OK, 1));
    h.run_until_idle();
    EXPECT_EQ(next->value(), "print did not complete (status 1)");
    EXPECT_EQ(fake.pending_completions(), 0u);
}

// Prints are issued while another waits, and each completion settles only its own call, in
// whatever order they arrive.
TEST_F(Routine, PrintsStartedInsideEachOthersWaitsEachGetTheirOwnOutcome) {
    auto outer = print("Front Desk");
    auto inner = print("Back Office");  // runs while outer waits
    ASSERT_TRUE(fake.complete(0, webview2::S_OK, 1));
    h.run_until_idle();
    EXPECT_EQ(outer->value(), "print did not complete (status 1)") << "the outer answer waits for no inner wait";
    EXPECT_FALSE(inner->settled());

    // The third print completes before inner, whose wait is still open.
    auto third = print("Counter");  // inside inner's wait
    ASSERT_TRUE(fake.complete(2, webview2::S_OK, 0));
    h.run_until_idle();
    EXPECT_TRUE(third->resolved());
    EXPECT_FALSE(inner->settled());
    ASSERT_TRUE(fake.complete(1, webview2::E_FAIL, 0));
    h.run_until_idle();
    EXPECT_EQ(inner->value(), "print did not complete (status 0)");
    for (const auto& call : {outer, inner, third}) EXPECT_EQ(call->answers(), 1);
}

}  // namespace
}  // namespace varnix::testing
