#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "trellis/core/app_handle.h"
#include "trellis/core/plugin.h"
#include "trellis/updater/settings.h"
#include "trellis/updater/updater.h"

namespace trellis::updater {

// The updater as a plug-in of the application: its settings are the configuration's "updater"
// entry, the running version is the package's. The program drives it from native code; pages
// get none of its commands.
class UpdaterPlugin final : public Plugin {
public:
    UpdaterPlugin() = default;
    // Tests reach a local server through options (CA file, install base). The exit hooks are
    // the application's own; only options.exit.exit is kept.
    explicit UpdaterPlugin(UpdaterOptions options) : options_(std::move(options)) {}

    std::string_view name() const override { return "updater"; }
    std::expected<void, std::string> initialize(const AppHandle& app, const nlohmann::json& config) override;
    bool handle(Invoke& invoke) override;

    // An updater for one check. Installing runs the application's exit clean-up (the same as
    // after Quit), starts the installer and ends the process with 0.
    std::expected<Updater, std::string> updater(const AppHandle& app) const;

private:
    UpdaterOptions options_;
    std::optional<Settings> settings_;  // set once by initialize, before any other thread sees the plug-in
};

// The updater of the plug-in registered on app.
std::expected<Updater, std::string> updater_for(const AppHandle& app);

}  // namespace trellis::updater
