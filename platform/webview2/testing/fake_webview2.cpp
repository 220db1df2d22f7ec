#include "platform/webview2/testing/fake_webview2.h"

#include "platform/webview2/com_object.h"
#include "platform/webview2/com_ptr.h"
#include "trellis/base/utf.h"

namespace webview2 {

// Shared by FakeWebView2 and every fake object, so scripts set after construction take effect on
// calls already in flight.
struct FakeWebView2::State {
    // A step with no entry gets a default-constructed StepScript.
    std::map<Step, StepScript> steps;
    std::map<std::string, HRESULT> refused_printers;
    CompletionScript completion;
    HandOver hand_over = HandOver::run;
    std::string hand_over_failure;
    Scheduler scheduler;

    std::vector<PrintRecord> prints;
    // Handlers keyed by their print's index in prints. Each holds a reference until it is invoked
    // without keep, or cleared.
    std::map<std::size_t, com_ptr<ICoreWebView2PrintCompletedHandler>> held;
    std::size_t routines_run = 0;
    std::size_t routines_dropped = 0;
    // Raised by each FakePrintSettings constructor and lowered by its destructor, so a test can
    // see settings that were never released.
    std::size_t live_settings = 0;

    // The scripted outcome of step; on failure, its error information is left for the caller.
    HRESULT outcome(Step step, bool& yields_nothing) {
        auto it = steps.find(step);
        StepScript s = it == steps.end() ? StepScript{} : it->second;
        yields_nothing = s.yields_nothing;
        // Error information is set only on failure, so a succeeding step leaves the thread's
        // description as it was.
        if (failed(s.result)) set_error_info(s.error_info);
        return s.result;
    }
    HRESULT outcome(Step step) {
        bool ignored;
        return outcome(step, ignored);
    }
};

namespace {

using State = FakeWebView2::State;

// A query the script governs: its failure, or an object-less success, or the real answer.
template <class Self, class Base>
HRESULT scripted_query(Self* self, State& state, Step step, const IID& riid, void** object) {
    if (!object) return E_POINTER;
    bool nothing = false;
    HRESULT hr = state.outcome(step, nothing);
    // A failure, or a scripted yields_nothing, returns a null object. With yields_nothing that may
    // come with a success code.
    if (failed(hr) || nothing) {
        *object = nullptr;
        return hr;
    }
    // The qualified call skips the override and cannot loop back into the script.
    return self->Base::QueryInterface(riid, object);
}

// A getter the script governs: its failure, or an object-less success, or a reference to what
// make() gives.
template <class I, class Make>
HRESULT scripted_get(State& state, Step step, I** out, Make make) {
    if (!out) return E_POINTER;
    *out = nullptr;
    bool nothing = false;
    HRESULT hr = state.outcome(step, nothing);
    if (failed(hr) || nothing) return hr;
    *out = make();
    return S_OK;
}

class FakePrintSettings final : public ComObject<FakePrintSettings, ICoreWebView2PrintSettings2> {
public:
    explicit FakePrintSettings(std::shared_ptr<State> state) : state_(std::move(state)) { ++state_->live_settings; }
    ~FakePrintSettings() override { --state_->live_settings; }

    HRESULT QueryInterface(const IID& riid, void** object) override {
        // Only the Settings2 query is scripted. Every other id goes straight to ComObject.
        if (riid == ICoreWebView2PrintSettings2::iid)
            return scripted_query<FakePrintSettings, ComObject>(this, *state_, Step::query_print_settings2, riid,
                                                                object);
        return ComObject::QueryInterface(riid, object);
    }
    HRESULT put_ShouldPrintBackgrounds(BOOL value) override {
        HRESULT hr = state_->outcome(Step::put_should_print_backgrounds);
        // Stored only on success. Any nonzero BOOL counts as true.
        if (succeeded(hr)) backgrounds = value != FALSE;
        return hr;
    }
    HRESULT put_PrinterName(LPCWSTR value) override {
        if (!value) return E_POINTER;
        HRESULT hr = state_->outcome(Step::put_printer_name);
        std::string name = trellis::utf::to_utf8(value);
        // The step script is consulted first, so its failure wins over a refusal. A refused name
        // leaves the previous printer_name in place.
        if (succeeded(hr)) {
            if (auto it = state_->refused_printers.find(name); it != state_->refused_printers.end()) hr = it->second;
        }
        if (succeeded(hr)) printer_name = std::move(name);
        return hr;
    }

    std::optional<std::string> printer_name;
    std::optional<bool> backgrounds;

private:
    std::shared_ptr<State> state_;
};

class FakeEnvironment final : public ComObject<FakeEnvironment, ICoreWebView2Environment6> {
public:
    explicit FakeEnvironment(std::shared_ptr<State> state) : state_(std::move(state)) {}

    HRESULT QueryInterface(const IID& riid, void** object) override {
        if (riid == ICoreWebView2Environment6::iid)
            return scripted_query<FakeEnvironment, ComObject>(this, *state_, Step::query_environment6, riid, object);
        return ComObject::QueryInterface(riid, object);
    }
    HRESULT CreatePrintSettings(ICoreWebView2PrintSettings** settings) override {
        // Each successful call makes a new settings object, which live_settings counts.
        return scripted_get(*state_, Step::create_print_settings, settings, [&] { return new FakePrintSettings(state_); });
    }

private:
    std::shared_ptr<State> state_;
};

class FakeWebView final : public ComObject<FakeWebView, ICoreWebView2_16> {
public:
    FakeWebView(std::shared_ptr<State> state, com_ptr<FakeEnvironment> environment)
        : state_(std::move(state)), environment_(std::move(environment)) {}

    HRESULT QueryInterface(const IID& riid, void** object) override {
        // The two versioned queries are scripted as separate steps, so a test can fail one and not
        // the other.
        if (riid == ICoreWebView2_2::iid)
            return scripted_query<FakeWebView, ComObject>(this, *state_, Step::query_webview2_2, riid, object);
        if (riid == ICoreWebView2_16::iid)
            return scripted_query<FakeWebView, ComObject>(this, *state_, Step::query_webview2_16, riid, object);
        return ComObject::QueryInterface(riid, object);
    }
    HRESULT get_Environment(ICoreWebView2Environment** environment) override {
        return scripted_get(*state_, Step::environment, environment, [&] {
            // The caller gets its own reference, while environment_ keeps the one it holds.
            environment_->AddRef();
            return environment_.get();
        });
    }
    HRESULT Print(ICoreWebView2PrintSettings* settings, ICoreWebView2PrintCompletedHandler* handler) override {
        HRESULT hr = state_->outcome(Step::print);
        // A failing Print records nothing and keeps no handler.
        if (failed(hr)) return hr;
        PrintRecord record;
        // Settings of another type, or null, leave the record's printer_name and backgrounds
        // empty.
        if (auto* fake = dynamic_cast<FakePrintSettings*>(settings)) {
            record.printer_name = fake->printer_name;
            record.backgrounds = fake->backgrounds;
        }
        // The print's position in prints, which also keys held and complete().
        std::size_t index = state_->prints.size();
        state_->prints.push_back(record);
        const auto& c = state_->completion;
        // With no handler, or completion scripted as dropped, the print is recorded but never
        // completes.
        if (!handler || c.when == CompletionScript::When::dropped) return S_OK;
        // copy adds a reference of its own, so the handler outlives the caller's.
        state_->held.emplace(index, com_ptr<ICoreWebView2PrintCompletedHandler>::copy(handler));
        // Without a scheduler, or for any other When, the handler waits in held for complete().
        if (c.when == CompletionScript::When::after && state_->scheduler) {
            // A weak reference keeps the callback from holding State alive; once State is gone,
            // the callback does nothing.
            std::weak_ptr<State> weak = state_;
            state_->scheduler(c.delay, [weak, index] {
                if (auto s = weak.lock()) {
                    auto it = s->held.find(index);
                    // Gone when complete() already finished it without keep.
                    if (it == s->held.end()) return;
                    auto h = std::move(it->second);
                    // Erased before Invoke, so pending_completions already excludes it while the
                    // handler runs. The error code and status are read when the callback runs, not
                    // when Print ran.
                    s->held.erase(it);
                    s->prints[index].completed = true;
                    h->Invoke(s->completion.error_code, s->completion.status);
                }
            });
        }
        return S_OK;
    }

private:
    std::shared_ptr<State> state_;
    com_ptr<FakeEnvironment> environment_;
};

class FakeController final : public ComObject<FakeController, ICoreWebView2Controller> {
public:
    FakeController(std::shared_ptr<State> state, com_ptr<FakeWebView> webview)
        : state_(std::move(state)), webview_(std::move(webview)) {}

    HRESULT get_CoreWebView2(ICoreWebView2** webview) override {
        return scripted_get(*state_, Step::core_webview2, webview, [&] {
            webview_->AddRef();
            return webview_.get();
        });
    }

private:
    std::shared_ptr<State> state_;
    com_ptr<FakeWebView> webview_;
};

}  // namespace

// The webview is owned only by the controller.
struct FakeWebView2::Objects {
    com_ptr<FakeEnvironment> environment;
    com_ptr<FakeController> controller;
};

// attach adopts the single reference each new object starts with. The environment is made first
// because the webview holds it. The local webview releases its reference at the end, which leaves
// the controller as its owner.
FakeWebView2::FakeWebView2() : state_(std::make_shared<State>()), objects_(std::make_unique<Objects>()) {
    objects_->environment = com_ptr<FakeEnvironment>::attach(new FakeEnvironment(state_));
    auto webview = com_ptr<FakeWebView>::attach(new FakeWebView(state_, objects_->environment));
    objects_->controller = com_ptr<FakeController>::attach(new FakeController(state_, webview));
}

// Releases the test's handlers now, even if fake objects still referenced elsewhere keep State
// alive.
FakeWebView2::~FakeWebView2() { state_->held.clear(); }

// Replaces any earlier script for that step.
void FakeWebView2::set_step(Step step, StepScript script) { state_->steps[step] = std::move(script); }

void FakeWebView2::refuse_printer(std::string name, HRESULT result) {
    state_->refused_printers[std::move(name)] = result;
}

void FakeWebView2::set_completion(CompletionScript script) { state_->completion = script; }

void FakeWebView2::set_hand_over(HandOver mode, std::string failure) {
    state_->hand_over = mode;
    state_->hand_over_failure = std::move(failure);
}

void FakeWebView2::set_scheduler(Scheduler scheduler) { state_->scheduler = std::move(scheduler); }

std::expected<void, std::string> FakeWebView2::run_with_controller(ControllerRoutine routine) {
    switch (state_->hand_over) {
        // A failure leaves routine unrun and counts nothing.
        case HandOver::fail: return std::unexpected(state_->hand_over_failure);
        case HandOver::drop: {
            // The routine is moved into a local that is destroyed unrun, so its captures are
            // released at once.
            auto dropped = std::move(routine);
            ++state_->routines_dropped;
            return {};
        }
        case HandOver::run: break;
    }
    ++state_->routines_run;
    auto run = std::move(routine);
    // The pointers are lent without a reference, so a routine that keeps one beyond the call must
    // add its own.
    run(objects_->controller.get(), objects_->environment.get());
    return {};
}

const std::vector<PrintRecord>& FakeWebView2::prints() const { return state_->prints; }
std::size_t FakeWebView2::routines_run() const { return state_->routines_run; }
std::size_t FakeWebView2::routines_dropped() const { return state_->routines_dropped; }
std::size_t FakeWebView2::live_print_settings() const { return state_->live_settings; }
std::size_t FakeWebView2::pending_completions() const { return state_->held.size(); }

bool FakeWebView2::complete(std::size_t index, std::optional<HRESULT> error_code,
                            std::optional<COREWEBVIEW2_PRINT_STATUS> status, bool keep) {
    auto it = state_->held.find(index);
    // False for an index never held or already completed.
    if (it == state_->held.end()) return false;
    // Copied, adding a reference, so the handler survives erasing it from held.
    auto handler = it->second;
    // With keep, the handler stays held and the same print can be completed again.
    if (!keep) state_->held.erase(it);
    state_->prints[index].completed = true;
    // Each absent argument falls back to the completion script's value at the time of this call.
    handler->Invoke(error_code.value_or(state_->completion.error_code), status.value_or(state_->completion.status));
    return true;
}

}  // namespace webview2
