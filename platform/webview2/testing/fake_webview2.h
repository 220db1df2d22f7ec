#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/webview2/webview_host.h"
#include "platform/webview2/webview2.h"

namespace webview2 {

// A scriptable stand-in for one web view's WebView2 objects, for tests: each call of the print
// road can be made to fail or to yield nothing, a printer name can be refused, and a started
// print completes when and how the test says.

enum class Step {
    core_webview2,             // controller: CoreWebView2 (get)
    query_webview2_2,          // web view: QueryInterface(ICoreWebView2_2)
    environment,               // ICoreWebView2_2: Environment (get)
    query_environment6,        // environment: QueryInterface(ICoreWebView2Environment6)
    create_print_settings,     // ICoreWebView2Environment6: CreatePrintSettings
    query_print_settings2,     // print settings: QueryInterface(ICoreWebView2PrintSettings2)
    put_printer_name,          // ICoreWebView2PrintSettings2: PrinterName (put)
    put_should_print_backgrounds,
    query_webview2_16,         // web view: QueryInterface(ICoreWebView2_16)
    print,                     // ICoreWebView2_16: Print
};

struct StepScript {
    HRESULT result = S_OK;
    bool yields_nothing = false;  // reports result but hands out no object
    std::string error_info;       // left as the thread's error information when result fails
};

// How a started print's completion handler is treated.
struct CompletionScript {
    enum class When {
        on_request,  // held until the test calls complete()
        after,       // delivered through the scheduler after delay (held when there is none)
        never,       // held until the fake ends, never invoked
        dropped,     // not kept: the handler is released without being invoked
    };
    When when = When::on_request;
    std::chrono::milliseconds delay{0};
    HRESULT error_code = S_OK;
    COREWEBVIEW2_PRINT_STATUS status = COREWEBVIEW2_PRINT_STATUS_SUCCEEDED;
};

// How the framework's hand-over treats a routine.
enum class HandOver { run, drop, fail };

struct PrintRecord {
    std::optional<std::string> printer_name;  // as set on the settings, UTF-8
    std::optional<bool> backgrounds;
    bool completed = false;
};

class FakeWebView2 final : public WebViewHost {
public:
    using Scheduler = std::function<void(std::chrono::milliseconds delay, std::move_only_function<void()> fn)>;

    FakeWebView2();
    ~FakeWebView2() override;
    FakeWebView2(const FakeWebView2&) = delete;
    FakeWebView2& operator=(const FakeWebView2&) = delete;

    // Script.
    void set_step(Step step, StepScript script);
    void refuse_printer(std::string name, HRESULT result = hresult_from_win32(ERROR_INVALID_PRINTER_NAME));
    void set_completion(CompletionScript script);
    void set_hand_over(HandOver mode, std::string failure = "the web view is not ready");
    void set_scheduler(Scheduler scheduler);

    // The framework's side: runs routine with the controller and environment as scripted.
    std::expected<void, std::string> run_with_controller(ControllerRoutine routine) override;

    // What happened.
    const std::vector<PrintRecord>& prints() const;
    std::size_t routines_run() const;
    std::size_t routines_dropped() const;
    // Print settings objects still referenced by someone.
    std::size_t live_print_settings() const;
    // Completion handlers the fake holds, not yet invoked.
    std::size_t pending_completions() const;

    // Invokes the held handler of print index with these values (the script's when not given)
    // and releases it, unless keep is set (so a test can invoke it again). False when that print
    // holds no handler.
    bool complete(std::size_t index, std::optional<HRESULT> error_code = {},
                  std::optional<COREWEBVIEW2_PRINT_STATUS> status = {}, bool keep = false);

    struct State;

private:
    struct Objects;
    std::shared_ptr<State> state_;
    std::unique_ptr<Objects> objects_;
};

}  // namespace webview2
