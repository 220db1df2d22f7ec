#include "src/setup_app.h"

#include <filesystem>
#include <memory>

#include "context/app_context.h"
#include "config/config.h"
#include "config/config_dir.h"
#include "context/window_labels.h"
#include "src/store_address.h"
#include "src/tray_menu.h"
#include "src/update_task.h"
#include "trellis/core/window.h"
#include "trellis/updater/plugin.h"
#include "trellis/url/url.h"

namespace varnix {

namespace {

// The store read from config.json is used as read, without the identifier check.
std::expected<trellis::WindowUrl, std::string> start_address(const AppConfig& config) {
    if (!config.store) return trellis::WindowUrl::app("setup.html");
    auto url = trellis::Url::parse(store_address(*config.store, config.base_domain));
    if (!url) return std::unexpected("store url: " + url.error());
    return trellis::WindowUrl::external(std::move(*url));
}

// Taken from the asset table, so the injected script and the embedded copy can't drift apart.
std::expected<std::string, std::string> bridge_script() {
    auto text = embedded_assets().get("/bridge.js");
    if (!text) return std::unexpected(std::string("page print bridge: /bridge.js is missing from the asset table"));
    return std::move(*text);
}

}  // namespace

std::expected<void, std::string> setup_app(trellis::AppHandle& app) {
    std::filesystem::path dir = app.config_dir().value_or(std::filesystem::path("."));
    app.manage(ConfigDir{dir});

    auto start = start_address(load_config(dir));
    if (!start) return std::unexpected(start.error());

    if (auto registered = app.register_plugin(std::make_shared<trellis::updater::UpdaterPlugin>()); !registered)
        return std::unexpected(registered.error());

    auto bridge = bridge_script();
    if (!bridge) return std::unexpected(bridge.error());
    auto main = trellis::WindowBuilder(app, std::string(main_window_label), std::move(*start))
                    .title("Varnix")
                    .maximized(true)
                    .initialization_script(std::move(*bridge))
                    .build();
    if (!main) return std::unexpected(main.error());
    if (auto tray = build_tray_menu(app); !tray) return tray;

    // The update check runs in the background from here on; the windows don't wait for it. It
    // starts once the main window has asked for its page, so that its threads and its network
    // and proxy look-ups don't hold up the window.
    start_update_task(app);
    return {};
}

}  // namespace varnix
