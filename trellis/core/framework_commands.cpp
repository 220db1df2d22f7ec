/*
 * Routes an admitted "plugin:" call to its handler. A static table maps exact command names to
 * handlers for the app and window groups. Each handler returns JSON or an error text, and dispatch
 * turns that into a resolve or a reject. Window handlers are wrapped by window_query, which finds
 * the calling web view's window and converts the query's expected value through of. Any other
 * command goes to the registered plug-in named between the prefix and the bar. When no plug-in has
 * that name, the call gets the not-supported rejection.
 */
#include "trellis/core/framework_commands.h"

#include <functional>
#include <map>

#include "trellis/core/plugin.h"
#include "trellis/core/rejections.h"
#include "trellis/core/version.h"
#include "trellis/core/window.h"

namespace trellis::detail {

namespace {

using Answer = std::expected<nlohmann::json, std::string>;
using Command = std::function<Answer(const AppHandle& app, const Invoke& invoke)>;

// Lifts a typed result into a JSON answer and passes the error text through unchanged; T must be
// convertible to nlohmann::json.
template <class T>
Answer of(std::expected<T, std::string> r) {
    if (!r) return std::unexpected(r.error());
    return nlohmann::json(*r);
}

// A state query on the calling window.
template <class Query>
Command window_query(Query query) {
    return [query](const AppHandle&, const Invoke& invoke) -> Answer {
        auto window = invoke.webview.window();
        // The window may have closed after the page sent the call; the query then never runs and
        // the page gets this text.
        if (!window) return std::unexpected("window " + invoke.webview.window_label + " is closed");
        return of(query(*window));
    };
}

const std::map<std::string, Command, std::less<>>& commands() {
    // Built once, on the first dispatch, and shared by every later one; names must match exactly,
    // or the call falls through to the plug-in lookup.
    static const std::map<std::string, Command, std::less<>> table{
        {"plugin:app|name", [](const AppHandle& app, const Invoke&) -> Answer { return app.package_info().name; }},
        {"plugin:app|version",
         [](const AppHandle& app, const Invoke&) -> Answer { return app.package_info().version.to_string(); }},
        {"plugin:app|identifier",
         [](const AppHandle& app, const Invoke&) -> Answer { return app.config().identifier; }},
        {"plugin:app|trellis_version",
         [](const AppHandle&, const Invoke&) -> Answer { return std::string(framework_version); }},
        {"plugin:window|is_fullscreen", window_query([](const Window& w) { return w.is_fullscreen(); })},
        {"plugin:window|is_maximized", window_query([](const Window& w) { return w.is_maximized(); })},
        {"plugin:window|is_minimized", window_query([](const Window& w) { return w.is_minimized(); })},
        {"plugin:window|is_focused", window_query([](const Window& w) { return w.is_focused(); })},
        {"plugin:window|title", window_query([](const Window& w) { return w.title(); })},
        {"plugin:window|inner_size", window_query([](const Window& w) -> std::expected<nlohmann::json, std::string> {
             // A size error becomes the rejection text; otherwise the answer is an object with
             // width, then height.
             auto size = w.inner_size();
             if (!size) return std::unexpected(size.error());
             return nlohmann::json{{"width", size->width}, {"height", size->height}};
         })},
    };
    return table;
}

// "plugin:updater|check" -> "updater".
std::string_view plugin_name(std::string_view command) {
    // The command must start with "plugin:", because the prefix is dropped by its length without
    // being checked. For "plugin:updater|check" the rest is "updater|check", and the cut at the
    // bar gives "updater". With no bar, find returns npos and the whole rest is returned.
    command.remove_prefix(std::string_view("plugin:").size());
    return command.substr(0, command.find('|'));
}

}  // namespace

void dispatch_framework_command(const AppHandle& app, Invoke& invoke) {
    // The table is consulted first, so its commands are answered here even when a plug-in has the
    // same group name.
    if (auto it = commands().find(invoke.command); it != commands().end()) {
        auto answer = it->second(app, invoke);
        if (answer)
            invoke.responder.resolve(std::move(*answer));
        else
            invoke.responder.reject(answer.error());
        return;
    }
    if (auto plugin = app.plugin(plugin_name(invoke.command))) {
        if (plugin->handle(invoke)) return;
        // handle returns false for a command the plug-in doesn't know, but it may already have
        // answered, so only a still-pending responder gets the not-found text.
        if (invoke.responder.pending()) invoke.responder.reject(missing_command_text(invoke.command));
        return;
    }
    invoke.responder.reject(not_supported_text(invoke.command));
}

}  // namespace trellis::detail
