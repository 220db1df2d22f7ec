/*
 * Creates menu items, menus and tray icons. Each is created only when the handle resolves to the
 * running application's core on the UI thread; otherwise the error text from ui_core is returned.
 * Items and menus only hold values. build copies them into TrayOptions and passes the options,
 * with the event handler, to the core, which returns the new icon's id.
 */
#include "trellis/core/tray.h"

#include "trellis/core/app_core.h"

namespace trellis {

namespace {
std::expected<detail::AppCore*, std::string> ui_core(const AppHandle& app) {
    if (auto* core = detail::ui_core_of(app)) return core;
    return std::unexpected(std::string("menus and tray icons are made on the UI thread of a running application"));
}
}  // namespace

std::expected<MenuItem, std::string> MenuItem::create(const AppHandle& app, std::string id, std::string text,
                                                      bool enabled) {
    // Only the core's presence is required here; the item keeps no reference to it.
    if (auto core = ui_core(app); !core) return std::unexpected(core.error());
    return MenuItem(std::move(id), std::move(text), enabled);
}

std::expected<Menu, std::string> Menu::with_items(const AppHandle& app, std::vector<MenuItem> items) {
    if (auto core = ui_core(app); !core) return std::unexpected(core.error());
    return Menu(std::move(items));
}

TrayIconBuilder& TrayIconBuilder::icon(Icon icon) {
    icon_ = std::move(icon);
    return *this;
}
TrayIconBuilder& TrayIconBuilder::menu(Menu menu) {
    menu_ = std::move(menu);
    return *this;
}
TrayIconBuilder& TrayIconBuilder::on_menu_event(MenuEventHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

std::expected<TrayIcon, std::string> TrayIconBuilder::build(const AppHandle& app) {
    auto core = ui_core(app);
    if (!core) return std::unexpected(core.error());
    TrayOptions options;
    // The icon and the menu's items are copied out of the builder, which keeps its own settings
    // after build.
    options.icon = icon_;
    // Without a menu, the options carry an empty item list.
    if (menu_)
        for (const auto& item : menu_->items()) options.menu.push_back({item.id(), item.text(), item.enabled()});
    // A failure in the core comes back as its own error text, and no TrayIcon is made.
    auto id = (*core)->create_tray(std::move(options), handler_);
    if (!id) return std::unexpected(id.error());
    return TrayIcon(std::move(*id));
}

}  // namespace trellis
