#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "trellis/core/app.h"
#include "trellis/headless/headless_backend.h"

namespace trellis::headless {

// Runs an application on the headless backend step by step, on the calling thread (which is
// the UI thread): start it, act through its windows and tray, move the clock, read the outcome.
class Harness {
public:
    static std::expected<Harness, std::string> build(Builder builder, Context context);

    // The loop's first event (the start-up hook) and what follows it, until idle.
    void start();
    void run_until_idle() { backend_->loop().run_until_idle(); }
    void advance(std::chrono::milliseconds delay) { backend_->loop().advance(delay); }
    std::chrono::steady_clock::time_point now() const { return backend_->loop().now(); }

    // The exit code, once the application has ended.
    std::optional<int> exit_code() const { return app_.exit_code(); }

    App& app() { return app_; }
    AppHandle handle() const { return app_.handle(); }
    HeadlessBackend& backend() { return *backend_; }

    // The open window with label, or null.
    WindowSim* window(std::string_view label) const { return backend_->window(label); }
    // The most recent tray icon still shown, or null.
    TraySim* tray() const;

private:
    Harness(App app, HeadlessBackend* backend) : app_(std::move(app)), backend_(backend) {}
    App app_;
    HeadlessBackend* backend_;
};

}  // namespace trellis::headless
