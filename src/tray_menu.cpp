/*
 * Builds the tray icon with its menu and carries out the items chosen from it. The menu is a
 * version label followed by the six action items. Their ids are the strings handle_menu_event
 * compares against, so an id renamed in one place and not the other leaves that item doing
 * nothing. Quit and the settings items work without a main window; reload, minimize and full
 * screen need it and do nothing when it is absent.
 */
#include "src/tray_menu.h"

#include <array>
#include <vector>

#include "context/window_labels.h"
#include "src/settings_window.h"
#include "trellis/core/window.h"

namespace varnix {

namespace {

struct ItemSpec {
    const char* id;
    const char* text;
};

// Listed in the order the menu shows them, after the version label.
constexpr std::array<ItemSpec, 6> action_items = {{
    {"settings", "Settings"},
    {"reload", "Reload"},
    {"fullscreen", "Toggle full screen"},
    {"minimize", "Minimize"},
    {"switch", "Switch store"},
    {"quit", "Quit"},
}};

}  // namespace

std::expected<void, std::string> build_tray_menu(const trellis::AppHandle& app) {
    std::vector<trellis::MenuItem> items;
    // A label only: it shows which release runs.
    auto version = trellis::MenuItem::create(app, "version", app.config().product_name + " " + app.config().version, false);
    if (!version) return std::unexpected(version.error());
    items.push_back(std::move(*version));
    for (const auto& action : action_items) {
        auto item = trellis::MenuItem::create(app, action.id, action.text, true);
        if (!item) return std::unexpected(item.error());
        items.push_back(std::move(*item));
    }

    auto menu = trellis::Menu::with_items(app, std::move(items));
    if (!menu) return std::unexpected(menu.error());

    trellis::TrayIconBuilder tray;
    // Without a default window icon the tray is built with no icon set.
    if (const auto& icon = app.default_window_icon()) tray.icon(*icon);
    auto built = tray.menu(std::move(*menu)).on_menu_event(handle_menu_event).build(app);
    if (!built) return std::unexpected(built.error());
    return {};
}

void handle_menu_event(const trellis::AppHandle& app, trellis::MenuEvent event) {
    const std::string& id = event.id;
    if (id == "quit") {
        app.exit(0);
        return;
    }
    // Switching store goes through the settings page, which offers the stores.
    if (id == "settings" || id == "switch") {
        open_settings_window(app);
        return;
    }
    // Looked up per event, so a main window closed since start-up is simply skipped.
    auto main = app.get_window(main_window_label);
    if (!main) return;
    if (id == "reload") {
        (void)main->eval("location.reload()");
    } else if (id == "minimize") {
        (void)main->minimize();
    } else if (id == "fullscreen") {
        // A state that can't be read counts as not full screen.
        (void)main->set_fullscreen(!main->is_fullscreen().value_or(false));
    }
}

}  // namespace varnix
