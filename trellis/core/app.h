#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "trellis/base/fatal.h"
#include "trellis/core/context.h"
#include "trellis/core/app_handle.h"
#include "trellis/core/backend.h"  // complete type: build() below destroys a std::unique_ptr<Backend>
#include "trellis/core/backend_factory.h"
#include "trellis/core/invoke.h"

namespace trellis {

class Backend;
class App;
namespace detail {
class AppCore;
}

// The start-up hook: called once, on the UI thread, as the event loop's first event.
using SetupHook = std::move_only_function<std::expected<void, std::string>(AppHandle& app)>;

// The program's command handler: every admitted call of a command that is not the framework's.
// Returns false to decline (the call is then rejected as a missing command); true once it has
// taken the call, whose responder may move on and answer later.
using InvokeHandler = std::function<bool(Invoke& invoke)>;

class Builder {
public:
    Builder& setup(SetupHook hook);
    Builder& invoke_handler(InvokeHandler handler);

    // Builds on the backend the program is linked with.
    std::expected<App, std::string> build(Context context);
    std::expected<App, std::string> build(Context context, std::unique_ptr<Backend> backend);

private:
    SetupHook setup_;
    InvokeHandler handler_;
};

// Exit codes of run(): the code of an exit request; 0 when the last window has closed;
// fatal_exit_code (trellis/base/fatal.h) when the start-up hook returns an error (its text goes to
// standard error) or an exception escapes a callback of the loop (one line on standard error).

class App {
public:
    App(App&&) noexcept;
    App& operator=(App&&) noexcept;
    ~App();

    // Runs the event loop on the calling thread, which becomes the UI thread, until the
    // application ends; returns its exit code.
    int run();

    // For backends driven step by step (tests): makes the calling thread the UI thread and queues
    // the start-up hook as the loop's first event. run() does this itself.
    void start();
    // The exit code once the application has ended.
    std::optional<int> exit_code() const;

    AppHandle handle() const;
    Backend& backend();

private:
    friend class Builder;
    explicit App(std::unique_ptr<detail::AppCore> core);
    std::unique_ptr<detail::AppCore> core_;
};

inline std::expected<App, std::string> Builder::build(Context context) {
    return build(std::move(context), make_default_backend());
}

}  // namespace trellis
