#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

#include "trellis/core/context.h"
#include "trellis/core/backend.h"
#include "trellis/gtk/handles.h"

typedef struct _AppIndicator AppIndicator;

namespace trellis::gtk {

// A status-notifier tray icon with a flat menu. The menu is exported on the session bus
// (com.canonical.dbusmenu), where the desktop's tray, or a test, opens and clicks it.
// Its menu is exported at /org/ayatana/NotificationItem/<id>/Menu on the process's unique name.
class Tray final : public BackendTray {
public:
    // id names the icon on the bus; options.menu_event runs on the UI thread with the chosen id.
    static std::expected<std::unique_ptr<Tray>, std::string> create(std::string_view id, TrayOptions options);
    ~Tray() override;
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // The PNG the indicator shows, in a private runtime directory; empty without an image.
    const std::string& icon_file() const { return icon_file_; }

private:
    Tray() = default;
    static void on_activate(GtkMenuItem* item, gpointer self);

    std::function<void(const std::string& id)> on_select_;
    gobject_ptr<GtkMenu> menu_;
    gobject_ptr<AppIndicator> indicator_;
    std::string icon_dir_;
    std::string icon_file_;
};

// Writes icon as a PNG file at path.
std::expected<void, std::string> write_png(const Icon& icon, const std::string& path);

}  // namespace trellis::gtk
