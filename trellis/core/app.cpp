/*
 * Builder collects the start-up hook and command handler and passes them, with the context and
 * backend, to an AppCore. build() initialises that core and wraps it in an App only on success; on
 * failure the error text is returned and the core is destroyed. App forwards each call to its
 * core.
 */
#include "trellis/core/app.h"

#include "trellis/core/app_core.h"

namespace trellis {

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

std::expected<App, std::string> Builder::build(Context context, std::unique_ptr<Backend> backend) {
    auto core = std::make_unique<detail::AppCore>(std::move(context), std::move(backend), std::move(setup_),
                                                  std::move(handler_));
    if (auto r = core->init(); !r) return std::unexpected(r.error());
    return App(std::move(core));
}

App::App(std::unique_ptr<detail::AppCore> core) : core_(std::move(core)) {}
// Defaulted here, where AppCore is complete, because destroying the unique_ptr needs the full
// type.
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

int App::run() { return core_->run(); }
void App::start() { core_->start(); }
std::optional<int> App::exit_code() const { return core_->exit_code(); }
AppHandle App::handle() const { return core_->handle(); }
Backend& App::backend() { return core_->backend(); }

}  // namespace trellis
