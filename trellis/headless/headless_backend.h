#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/known_folders/known_folders.h"
#include "trellis/core/backend.h"
#include "trellis/headless/sim_loop.h"
#include "trellis/headless/tray_sim.h"
#include "trellis/headless/window_sim.h"

namespace trellis::headless {

// The in-process backend: simulated windows, pages and tray icons on a loop with a controllable
// clock.
class HeadlessBackend final : public Backend {
public:
    std::expected<void, std::string> init(BackendHost host) override;
    void run() override { loop_.run(); }
    void quit() override { loop_.quit(); }
    void post(std::move_only_function<void()> fn) override { loop_.post(std::move(fn)); }
    TimerId add_timer(std::chrono::milliseconds delay, std::move_only_function<void()> fn) override {
        return loop_.add_timer(delay, std::move(fn));
    }
    void cancel_timer(TimerId id) override { loop_.cancel_timer(id); }
    std::expected<std::unique_ptr<BackendWindow>, std::string> create_window(WindowOptions options,
                                                                             WindowEvents events) override;
    std::expected<std::unique_ptr<BackendTray>, std::string> create_tray(TrayOptions options) override;
    RoamingFolderQuery roaming_folder() const override { return &known_folders::roaming_app_data; }

    SimLoop& loop() { return loop_; }
    // Every window ever created, in order, open or closed.
    const std::vector<std::shared_ptr<WindowSim>>& windows() const { return windows_; }
    // The open window with label, or null.
    WindowSim* window(std::string_view label) const;
    const std::vector<std::shared_ptr<TraySim>>& trays() const { return trays_; }

    // Makes the next create_window or create_tray fail with text.
    void fail_next_window(std::string text) { window_failure_ = std::move(text); }
    void fail_next_tray(std::string text) { tray_failure_ = std::move(text); }

private:
    SimLoop loop_;
    BackendHost host_;
    std::vector<std::shared_ptr<WindowSim>> windows_;
    std::vector<std::shared_ptr<TraySim>> trays_;
    std::optional<std::string> window_failure_;
    std::optional<std::string> tray_failure_;
};

}  // namespace trellis::headless
