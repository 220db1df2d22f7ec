#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/webview2/testing/fake_webview2.h"
#include "trellis/core/backend.h"
#include "trellis/headless/call_result.h"
#include "trellis/headless/sim_loop.h"

namespace trellis::headless {

// A simulated window with one web view and its top-level document. Tests act as the user and
// the page through it and read what the framework did. It stays readable after the window has
// closed.
class WindowSim : public std::enable_shared_from_this<WindowSim> {
public:
    enum class Op { navigate, eval, set_focus, minimize, is_fullscreen, set_fullscreen, close };

    WindowSim(WindowOptions options, WindowEvents events, BackendHost& host, SimLoop& loop);

    const std::string& label() const { return options_.label; }
    const WindowOptions& options() const { return options_; }
    bool open() const { return open_; }

    // The current top-level document.
    const std::string& url() const { return url_; }
    bool is_local() const;
    // The page as the asset source served it (local documents); nothing for a remote page or a
    // local address with no asset.
    const std::optional<std::string>& served() const { return served_; }
    // The Content-Type it was served with; empty when nothing was served.
    const std::string& served_content_type() const { return served_content_type_; }
    // The scripts that ran in this document's top-level frame, in order.
    const std::vector<std::string>& document_scripts() const { return document_scripts_; }
    std::size_t loads() const { return loads_; }

    // What the framework asked of the window.
    const std::vector<std::string>& navigations() const { return navigations_; }
    const std::vector<std::string>& evaluated() const { return evaluated_; }
    std::size_t focus_requests() const { return focus_requests_; }
    bool focused() const { return focused_; }
    bool minimized() const { return minimized_; }
    bool fullscreen() const { return fullscreen_; }
    bool maximized() const { return options_.maximized; }
    std::string title() const { return options_.title.value_or(""); }
    LogicalSize inner_size() const { return options_.inner_size.value_or(LogicalSize{800, 600}); }

    // Makes an operation fail with text until succeed(op).
    void fail(Op op, std::string text) { failures_[op] = std::move(text); }
    void succeed(Op op) { failures_.erase(op); }

    webview2::FakeWebView2& webview2() { return *webview2_; }

    // The page moves to url by itself (a link, a reload): a new document.
    void load(std::string url);
    // The top-level page calls invoke; the loop then runs until idle. The result settles with
    // the call's answer.
    std::shared_ptr<const CallResult> invoke(std::string command, nlohmann::json args = nlohmann::json::object());
    std::shared_ptr<const CallResult> invoke_bytes(std::string command, Bytes body);
    // A page in a child frame at frame_url tries the same: child frames get neither the page API
    // nor the channel, so nothing is sent; the result is null.
    std::shared_ptr<const CallResult> invoke_from_child_frame(const std::string& frame_url, std::string command,
                                                              nlohmann::json args = nlohmann::json::object());
    // The user closes the window; the loop then runs until idle.
    void user_close();

    // The backend side.
    std::expected<void, std::string> failure(Op op) const;
    void navigate(std::string url);
    void eval(std::string script);
    void request_focus();
    void minimize() {
        minimized_ = true;
        focused_ = false;
    }
    void set_fullscreen(bool on) { fullscreen_ = on; }
    void request_close();
    void destroyed() { open_ = false; }

private:
    std::shared_ptr<const CallResult> deliver(std::string command, InvokeBody body);

    WindowOptions options_;
    WindowEvents events_;
    BackendHost& host_;
    SimLoop& loop_;
    std::unique_ptr<webview2::FakeWebView2> webview2_;
    bool open_ = true;
    bool closing_ = false;

    std::string url_;
    std::uint64_t document_ = 0;
    std::optional<std::string> served_;
    std::string served_content_type_;
    std::vector<std::string> document_scripts_;
    std::size_t loads_ = 0;

    std::vector<std::string> navigations_;
    std::vector<std::string> evaluated_;
    std::size_t focus_requests_ = 0;
    bool focused_ = true;
    bool minimized_ = false;
    bool fullscreen_ = false;
    std::map<Op, std::string> failures_;
};

}  // namespace trellis::headless
