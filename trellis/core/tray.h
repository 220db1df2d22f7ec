#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "trellis/core/app_handle.h"

namespace trellis {

// A plain menu item: no accelerator, icon or check mark.
class MenuItem {
public:
    static std::expected<MenuItem, std::string> create(const AppHandle& app, std::string id, std::string text,
                                                       bool enabled);
    const std::string& id() const { return id_; }
    const std::string& text() const { return text_; }
    bool enabled() const { return enabled_; }

private:
    MenuItem(std::string id, std::string text, bool enabled)
        : id_(std::move(id)), text_(std::move(text)), enabled_(enabled) {}
    std::string id_;
    std::string text_;
    bool enabled_ = true;
};

class Menu {
public:
    static std::expected<Menu, std::string> with_items(const AppHandle& app, std::vector<MenuItem> items);
    const std::vector<MenuItem>& items() const { return items_; }

private:
    explicit Menu(std::vector<MenuItem> items) : items_(std::move(items)) {}
    std::vector<MenuItem> items_;
};

struct MenuEvent {
    std::string id;  // the chosen item's id
};

using MenuEventHandler = std::function<void(const AppHandle& app, MenuEvent event)>;

// The application keeps every tray icon it built until the exit clean-up.
class TrayIcon {
public:
    const std::string& id() const { return id_; }

private:
    friend class TrayIconBuilder;
    explicit TrayIcon(std::string id) : id_(std::move(id)) {}
    std::string id_;
};

class TrayIconBuilder {
public:
    TrayIconBuilder& icon(Icon icon);
    TrayIconBuilder& menu(Menu menu);
    // Called on the UI thread for each chosen item.
    TrayIconBuilder& on_menu_event(MenuEventHandler handler);

    std::expected<TrayIcon, std::string> build(const AppHandle& app);

private:
    std::optional<Icon> icon_;
    std::optional<Menu> menu_;
    MenuEventHandler handler_;
};

}  // namespace trellis
