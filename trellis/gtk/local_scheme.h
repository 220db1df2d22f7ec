#pragma once

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "trellis/gtk/core_interface.h"

namespace trellis::gtk {

// The content type a local page is served with: the asset's own, with the character set made
// explicit for HTML, which WebKit would otherwise read as windows-1252 (and its scripts with it).
std::string served_content_type(std::string_view mime_type);

// Serves the local origin (trellis://localhost/<file>, see trellis/core/local_origin.h) on context
// from assets, which must outlive the context. The scheme is secure and local: remote pages can
// neither load nor frame it.
void register_local_scheme(WebKitWebContext* context, const AssetSource& assets);

}  // namespace trellis::gtk
