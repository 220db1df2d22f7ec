#pragma once

#include <string>
#include <string_view>

namespace trellis {

// The application's own pages live at this origin; a page is local exactly when its document
// address is here. Both backends serve the scheme from the asset source.
inline constexpr std::string_view local_scheme = "trellis";
inline constexpr std::string_view local_origin = "trellis://localhost";

// "setup.html" or "/setup.html" -> "trellis://localhost/setup.html".
std::string local_url(std::string_view path);

// Whether a document address (as the web view reports it, already normalised) is local.
bool is_local_url(std::string_view url);

// The asset key of a local address: its path, without query or fragment ("/setup.html").
std::string local_asset_key(std::string_view url);

// The Content-Type every backend serves an asset key with, by its file ending.
std::string_view content_type_for(std::string_view key);

}  // namespace trellis
