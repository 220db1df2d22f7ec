#pragma once

#include <expected>
#include <functional>
#include <string>

#include "platform/webview2/webview2.h"
#include "platform/webview2/webview_host.h"

typedef struct _WebKitWebView WebKitWebView;

namespace webview2::webkit {

// Runs a callback into the program that a WebKit signal starts (a print's completion), so the
// caller decides what an exception escaping it does.
using CallbackGuard = std::function<void(const std::function<void()>& fn)>;

// Runs routine inline with a controller and an environment over view: the controller's web
// view answers ICoreWebView2_2 and ICoreWebView2_16, its environment ICoreWebView2Environment6,
// and its print settings ICoreWebView2PrintSettings2. The objects hold the view weakly; once it
// is destroyed their calls fail instead of reaching it. The prints of one view run one at a time,
// in the order of their Print calls, across hand-overs, and none starts while the view is on its
// way to another document. One still waiting ends as failed, never started, when the view is
// destroyed, when a load of another document commits, when the web process ends, or when its
// handler answers IAwaitedCompletion that nobody waits for it any more. A print's completion
// handler is invoked exactly once, from the loop, through guard. Fails only when there is no
// view. UI thread only.
std::expected<void, std::string> run_with_webview(WebKitWebView* view, ControllerRoutine routine,
                                                  CallbackGuard guard = {});

// The hand-over of one view as a WebViewHost: what a GTK window gives out as its native web view.
// The view must outlive it.
class WebKitViewHost final : public WebViewHost {
public:
    WebKitViewHost(WebKitWebView* view, CallbackGuard guard) : view_(view), guard_(std::move(guard)) {}
    std::expected<void, std::string> run_with_controller(ControllerRoutine routine) override {
        return run_with_webview(view_, std::move(routine), guard_);
    }

private:
    WebKitWebView* view_;
    CallbackGuard guard_;
};

}  // namespace webview2::webkit
