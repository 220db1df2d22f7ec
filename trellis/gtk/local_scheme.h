#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "trellis/context.h"

namespace trellis::gtk {

// The application's own pages live at trellis://localhost/<file>, e.g.
// trellis://localhost/setup.html, which the asset provider serves under the key "/setup.html".
inline constexpr std::string_view local_scheme = "trellis";
inline constexpr std::string_view local_origin = "trellis://localhost";

// The address of an app-local page given as a relative path ("setup.html").
std::string local_address(std::string_view page);

// Whether a document address is one of the application's own pages.
bool is_local_address(std::string_view url);

// The asset key a request path stands for: the path percent-decoded; nothing for a path that
// does not decode to text.
std::optional<std::string> asset_key_for_path(std::string_view path);

std::string_view content_type_for(std::string_view key);

// Serves the local scheme on context from assets, which must outlive the context.
void register_local_scheme(WebKitWebContext* context, const AssetProvider& assets);

}  // namespace trellis::gtk
