#pragma once

// Shared pieces of the window tests: the loopback HTTPS server, and ways to wait for the web
// view without fixed sleeps.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <glib.h>
#include <webkit2/webkit2.h>

#include "trellis/gtk/handles.h"
#include "trellis/gtk/window.h"

namespace trellis::gtk::testing {

// Runs the default main context until pred holds or timeout passes; returns pred's last value.
inline bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return pred();
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(200);
    }
    return true;
}

// Waits for the view's current load to finish.
inline bool wait_loaded(WebWindow& window, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    return pump_until(
        [&] {
            return window.web_view() && !webkit_web_view_is_loading(window.web_view()) &&
                   webkit_web_view_get_estimated_load_progress(window.web_view()) >= 1.0;
        },
        timeout);
}

// The result lives on the heap: a callback that comes after a timeout must find it.
inline EvalResult run_js(WebWindow& window, std::string_view script) {
    auto result = std::make_shared<std::optional<EvalResult>>();
    window.evaluate(script, [result](EvalResult r) { *result = std::move(r); });
    if (!pump_until([&] { return result->has_value(); })) return std::unexpected(std::string("timed out"));
    return **result;
}

// Runs body as an async function in the page's world and waits for its promise; the value
// as JSON text, or the rejection's text.
inline EvalResult run_async_js(WebWindow& window, std::string_view body) {
    using State = std::optional<EvalResult>;
    auto* state = new std::shared_ptr<State>(std::make_shared<State>());
    auto result = *state;
    std::string text(body);
    webkit_web_view_call_async_javascript_function(
        window.web_view(), text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::shared_ptr<State>> s(static_cast<std::shared_ptr<State>*>(data));
            gerror_out error;
            auto value = adopt(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, error.out()));
            if (!value) {
                **s = std::unexpected(std::string(error.message()));
                return;
            }
            gchar_ptr json(jsc_value_to_json(value.get(), 0));
            **s = json ? std::string(json.get()) : std::string("null");
        },
        state);
    if (!pump_until([&] { return result->has_value(); })) return std::unexpected(std::string("timed out"));
    return **result;
}

// The loopback HTTPS server of tests/support, serving the pages folder.
class HttpsServer {
public:
    bool start(const std::string& script, const std::string& pages);
    ~HttpsServer();
    int port() const { return port_; }
    const std::string& certificate() const { return certificate_; }
    std::string url(std::string_view host, std::string_view path) const;

private:
    GPid pid_ = 0;
    int stdin_fd_ = -1;
    int port_ = 0;
    std::string certificate_;
};

}  // namespace trellis::gtk::testing
