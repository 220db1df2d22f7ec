/*
 * Connects the updater to the application as a plug-in. initialize parses the configuration once
 * into settings_, and handle turns away every updater command a page sends. updater builds a fresh
 * Updater from those settings, the package version and the stored options, using the application's
 * own exit hook. updater_for finds the plug-in registered as "updater" and asks it for one, which
 * fails until initialize has succeeded.
 */
#include "trellis/updater/plugin.h"

#include <array>
#include <memory>

#include "trellis/core/invoke.h"

namespace trellis::updater {

// A failed parse leaves settings_ empty, so every later call to updater reports the plug-in as not
// initialised.
std::expected<void, std::string> UpdaterPlugin::initialize(const AppHandle&, const nlohmann::json& config) {
    auto settings = Settings::from_json(config);
    if (!settings) return std::unexpected(settings.error());
    settings_ = std::move(*settings);
    return {};
}

bool UpdaterPlugin::handle(Invoke& invoke) {
    // Admission refuses these to every page; one that still arrives must not start an update.
    static constexpr std::array<std::string_view, 4> commands = {
        "plugin:updater|check", "plugin:updater|download", "plugin:updater|download_and_install",
        "plugin:updater|install"};
    // A match rejects the invoke and returns true to mark it handled; any other command returns
    // false without being touched.
    for (auto command : commands) {
        if (invoke.command == command) {
            invoke.responder.reject("updater commands are not available to pages: " + invoke.command);
            return true;
        }
    }
    return false;
}

std::expected<Updater, std::string> UpdaterPlugin::updater(const AppHandle& app) const {
    if (!settings_) return std::unexpected(std::string("the updater plug-in is not initialised"));
    // This is a copy per call, so the stored options_ keep their own exit hooks and each Updater
    // owns its options.
    UpdaterOptions options = options_;
    // cleanup_before_exit posts to the UI loop itself and bounds its wait.
    options.exit.post_to_ui = nullptr;
    // app is captured by value, so the hook stays callable after this function returns.
    options.exit.on_before_exit = [app] { app.cleanup_before_exit(); };
    return Updater::create(*settings_, app.package_info().version, std::move(options));
}

std::expected<Updater, std::string> updater_for(const AppHandle& app) {
    // A null result, or a plug-in of another type under that name, is reported as not registered.
    auto plugin = std::dynamic_pointer_cast<UpdaterPlugin>(app.plugin("updater"));
    if (!plugin) return std::unexpected(std::string("the updater plug-in is not registered"));
    return plugin->updater(app);
}

}  // namespace trellis::updater
