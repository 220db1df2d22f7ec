/*
 * Checks an Icon's dimensions and pixel count, then builds an 8-bit RGBA GdkPixbuf with an alpha
 * channel from a copy of its bytes.
 */
#include "trellis/gtk/icon.h"

namespace trellis::gtk {

std::expected<gobject_ptr<GdkPixbuf>, std::string> icon_pixbuf(const Icon& icon) {
    if (icon.width == 0 || icon.height == 0 || icon.width > 4096 || icon.height > 4096)
        return std::unexpected(std::string("bad icon size"));
    // The icon needs four bytes per pixel, so a 16×16 icon needs exactly 1024 bytes. The product
    // is computed in size_t.
    if (icon.rgba.size() != std::size_t(icon.width) * icon.height * 4)
        return std::unexpected(std::string("icon data does not match its size"));
    // g_bytes_new copies the pixels, so the pixbuf does not depend on icon staying alive.
    gbytes_ptr bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
    auto pixbuf = adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                  int(icon.height), int(icon.width) * 4));
    if (!pixbuf) return std::unexpected(std::string("cannot make an image from the icon"));
    return pixbuf;
}

}  // namespace trellis::gtk
