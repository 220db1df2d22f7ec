/*
 * Builds and takes apart addresses under the local origin, and picks an asset key's Content-Type
 * from its file ending.
 */
#include "trellis/core/local_origin.h"

#include <array>
#include <utility>

namespace trellis {

namespace {
constexpr std::string_view local_prefix = "trellis://localhost/";
}

std::string local_url(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    return std::string(local_prefix) + std::string(path);
}

bool is_local_url(std::string_view url) { return url.starts_with(local_prefix); }

std::string local_asset_key(std::string_view url) {
    // A non-local address gives an empty key.
    if (!is_local_url(url)) return {};
    std::string_view path = url.substr(local_prefix.size() - 1);
    path = path.substr(0, path.find_first_of("?#"));
    return std::string(path);
}

std::string_view content_type_for(std::string_view key) {
    // HTML names its character set: WebKit would otherwise read a page without a <meta charset>
    // as windows-1252, and its scripts with it.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
    }};
    // The first matching ending wins and the match is case-sensitive, so ".PNG" falls through to
    // octet-stream.
    for (auto [ending, type] : types)
        if (key.ends_with(ending)) return type;
    return "application/octet-stream";
}

}  // namespace trellis
