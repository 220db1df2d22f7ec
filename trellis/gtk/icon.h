#pragma once

#include <expected>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "trellis/core/context.h"
#include "trellis/gtk/handles.h"

namespace trellis::gtk {

// The icon's pixels as an image of its own; an icon whose data does not match its size, or
// that has no pixels, is an error.
std::expected<gobject_ptr<GdkPixbuf>, std::string> icon_pixbuf(const Icon& icon);

}  // namespace trellis::gtk
