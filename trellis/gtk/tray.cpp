/*
 * Builds an AppIndicator tray icon with a flat GtkMenu and an optional image. When an icon is
 * given, create writes it as a PNG into a fresh 0700 directory and points the indicator at that
 * directory by a fixed icon name. Each menu item stores its id as object data, and on_activate
 * reads it back to call the menu_event callback. The destructor disconnects the items' handlers,
 * drops the indicator and the menu, then removes the PNG and its directory.
 */
#include "trellis/gtk/tray.h"

#include <cstdio>
#include <utility>

#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

#include "trellis/base/fatal.h"
#include "trellis/gtk/icon.h"

namespace trellis::gtk {

namespace {

constexpr const char* icon_name = "tray-icon";
constexpr const char* id_key = "trellis-tray-id";

std::expected<std::string, std::string> make_private_dir() {
    // g_mkdtemp_full replaces the XXXXXX in place, so pattern becomes the created path. The
    // runtime directory is tried first, then the temporary directory.
    std::string pattern = std::string(g_get_user_runtime_dir()) + "/trellis-tray-XXXXXX";
    if (!g_mkdtemp_full(pattern.data(), 0700)) {
        pattern = std::string(g_get_tmp_dir()) + "/trellis-tray-XXXXXX";
        if (!g_mkdtemp_full(pattern.data(), 0700)) return std::unexpected(std::string("cannot create a directory for the tray icon"));
    }
    return pattern;
}

}  // namespace

std::expected<void, std::string> write_png(const Icon& icon, const std::string& path) {
    auto pixbuf = icon_pixbuf(icon);
    if (!pixbuf) return std::unexpected(pixbuf.error());
    gerror_out error;
    if (!gdk_pixbuf_save(pixbuf->get(), path.c_str(), "png", error.out(), nullptr))
        return std::unexpected("cannot write the tray icon: " + std::string(error.message()));
    return {};
}

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(std::string_view id, TrayOptions options) {
    // Any early return below destroys this partly built tray, and its destructor removes whatever
    // file and directory were already made.
    std::unique_ptr<Tray> tray(new Tray());
    tray->on_select_ = std::move(options.menu_event);
    const auto& icon = options.icon;

    if (icon) {
        auto dir = make_private_dir();
        if (!dir) return std::unexpected(dir.error());
        tray->icon_dir_ = std::move(*dir);
        // The file is named after icon_name, the name the indicator is given below together with
        // icon_dir_ as the directory to look in.
        std::string file = tray->icon_dir_ + "/" + icon_name + ".png";
        if (auto written = write_png(*icon, file); !written) return std::unexpected(written.error());
        tray->icon_file_ = std::move(file);
    }

    GtkWidget* menu = gtk_menu_new();
    tray->menu_ = adopt(GTK_MENU(g_object_ref_sink(menu)));  // the sink turns the floating reference into ours
    for (const auto& entry : options.menu) {
        GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
        gtk_widget_set_sensitive(item, entry.enabled);
        // The id is copied and freed with g_free when the item is finalized, so entry need not
        // outlive the menu.
        g_object_set_data_full(G_OBJECT(item), id_key, g_strdup(entry.id.c_str()), g_free);
        // tray.get() is the handler data; the destructor disconnects each item by this same
        // pointer before the tray goes away.
        g_signal_connect(item, "activate", G_CALLBACK(&Tray::on_activate), tray.get());
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);

    std::string name(id);
    AppIndicator* indicator =
        tray->icon_file_.empty()
            ? app_indicator_new(name.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
            : app_indicator_new_with_path(name.c_str(), icon_name, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                          tray->icon_dir_.c_str());
    if (!indicator) return std::unexpected(std::string("cannot create the tray icon"));
    tray->indicator_ = adopt(indicator);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

Tray::~Tray() {
    if (menu_) {
        gtk_container_foreach(GTK_CONTAINER(menu_.get()),
                              [](GtkWidget* item, gpointer self) { g_signal_handlers_disconnect_by_data(item, self); },
                              this);
    }
    indicator_.reset();
    menu_.reset();
    // The file goes first, because g_rmdir removes only an empty directory.
    if (!icon_file_.empty()) g_remove(icon_file_.c_str());
    if (!icon_dir_.empty()) g_rmdir(icon_dir_.c_str());
}

void Tray::on_activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<Tray*>(data);
    // The bus menu activates items without asking GTK, so a disabled item must refuse itself.
    if (!gtk_widget_get_sensitive(GTK_WIDGET(item))) return;
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), id_key));
    if (!id || !self->on_select_) return;
    std::string chosen(id);
    // The id is copied out of the item's data before the callback runs inside guarded.
    guarded([&] { self->on_select_(chosen); });
}

}  // namespace trellis::gtk
