/*
 * Keeps the simulated document state: each load bumps a document counter, serves local pages again
 * from the host's asset source and resets the init scripts. Page calls become PageCalls posted to
 * the loop, and their replies reach the CallResult only while the same document is open. Closing
 * is posted too, so the closed event runs from the loop.
 */
#include "trellis/headless/window_sim.h"

#include "trellis/core/local_origin.h"

namespace trellis::headless {

WindowSim::WindowSim(WindowOptions options, WindowEvents events, BackendHost& host, SimLoop& loop)
    : options_(std::move(options)),
      events_(std::move(events)),
      host_(host),
      loop_(loop),
      webview2_(std::make_unique<webview2::FakeWebView2>()) {
    // A completion is a callback into the program, so it ends the application like any other
    // when it throws.
    webview2_->set_scheduler([this](std::chrono::milliseconds delay, std::move_only_function<void()> fn) {
        // Completions become loop timers, so they fire only when a test runs or advances the loop.
        loop_.add_timer(delay, [this, fn = std::move(fn)]() mutable {
            if (host_.guard)
                host_.guard([&] { fn(); });
            else
                fn();
        });
    });
    load(options_.url);
}

bool WindowSim::is_local() const { return is_local_url(url_); }

void WindowSim::load(std::string url) {
    url_ = std::move(url);
    ++document_;
    ++loads_;
    served_.reset();
    served_content_type_.clear();
    // served_ and its content type are cleared first, so a remote page or a missing asset leaves
    // them empty.
    if (is_local() && host_.assets) {
        if (auto asset = host_.assets(local_asset_key(url_))) {
            served_ = std::move(asset->body);
            served_content_type_ = std::move(asset->content_type);
        }
    }
    document_scripts_ = options_.init_scripts;
}

void WindowSim::navigate(std::string url) {
    navigations_.push_back(url);
    load(std::move(url));
}

void WindowSim::eval(std::string script) {
    // Only this exact text counts as a reload: the current url loads again as a new document, and
    // no navigation is recorded.
    bool reload = script == "location.reload()";
    evaluated_.push_back(std::move(script));
    if (reload) load(url_);
}

void WindowSim::request_focus() {
    ++focus_requests_;
    focused_ = true;
}

std::expected<void, std::string> WindowSim::failure(Op op) const {
    if (auto it = failures_.find(op); it != failures_.end()) return std::unexpected(it->second);
    return {};
}

std::shared_ptr<const CallResult> WindowSim::deliver(std::string command, InvokeBody body) {
    auto result = std::make_shared<CallResult>();
    // A closed window sends nothing; the result comes back as it was created.
    if (!open_) return result;
    PageCall call;
    call.origin.window_label = options_.label;
    call.origin.webview_label = options_.label;
    call.origin.local = is_local();
    if (!call.origin.local) call.origin.url = url_;
    call.command = std::move(command);
    call.body = std::move(body);
    std::weak_ptr<CallResult> weak = result;
    // The reply holds weak pointers only, so a reply that comes after the window or the result is
    // gone does nothing; document is captured by value to compare later.
    call.reply = [self = weak_from_this(), weak, document = document_](bool ok, nlohmann::json value) {
        auto sim = self.lock();
        auto r = weak.lock();
        if (!sim || !r) return;
        // Only the document that made the call can receive its answer.
        if (!sim->open_ || document != sim->document_) {
            r->record_after_unload();
            return;
        }
        r->record(ok, std::move(value));
    };
    loop_.post([events = &events_, call = std::move(call)]() mutable { events->page_call(std::move(call)); });
    loop_.run_until_idle();
    return result;
}

std::shared_ptr<const CallResult> WindowSim::invoke(std::string command, nlohmann::json args) {
    return deliver(std::move(command), std::move(args));
}

std::shared_ptr<const CallResult> WindowSim::invoke_bytes(std::string command, Bytes body) {
    return deliver(std::move(command), std::move(body));
}

std::shared_ptr<const CallResult> WindowSim::invoke_from_child_frame(const std::string&, std::string,
                                                                     nlohmann::json) {
    return nullptr;
}

void WindowSim::request_close() {
    // Repeated requests post a single close; closing_ stays set.
    if (closing_ || !open_) return;
    closing_ = true;
    loop_.post([this] {
        if (!open_) return;
        open_ = false;
        if (events_.closed) events_.closed();
    });
}

void WindowSim::user_close() {
    request_close();
    loop_.run_until_idle();
}

}  // namespace trellis::headless
