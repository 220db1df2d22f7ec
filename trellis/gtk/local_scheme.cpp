#include "trellis/gtk/local_scheme.h"

#include <array>
#include <utility>

#include <libsoup/soup.h>

#include "trellis/gtk/compat.h"
#include "trellis/gtk/handles.h"

namespace trellis::gtk {

namespace {

struct TypeByExtension {
    std::string_view extension;
    std::string_view type;
};

constexpr std::array<TypeByExtension, 11> content_types{{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain; charset=utf-8"},
}};

void finish(WebKitURISchemeRequest* request, guint status, std::string_view type, std::string body) {
    gsize size = body.size();
    // The stream owns the text from here on; GBytes frees it with the response.
    auto* held = new std::string(std::move(body));
    gbytes_ptr bytes(g_bytes_new_with_free_func(held->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, held));
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    std::string content_type(type);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    // The content type alone loses the charset parameter; the header keeps it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
    const auto& assets = *static_cast<const AssetProvider*>(user_data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<std::string> body;
    std::optional<std::string> key;
    if (uri && path && is_local_address(uri)) key = asset_key_for_path(path);
    if (key) body = assets.get(*key);
    if (!body) {
        finish(request, 404, "text/plain; charset=utf-8", "not found");
        return;
    }
    finish(request, 200, content_type_for(*key), std::move(*body));
}

}  // namespace

std::string local_address(std::string_view page) {
    std::string address(local_origin);
    if (!page.starts_with('/')) address += '/';
    address += page;
    return address;
}

bool is_local_address(std::string_view url) {
    // WebKit hands us the document's serialized address: scheme and host are lower case.
    std::string prefix(local_origin);
    prefix += '/';
    return url.starts_with(prefix);
}

std::optional<std::string> asset_key_for_path(std::string_view path) {
    std::string raw(path);
    gchar_ptr decoded(g_uri_unescape_string(raw.c_str(), nullptr));
    if (!decoded || !g_utf8_validate(decoded.get(), -1, nullptr)) return std::nullopt;
    std::string key(decoded.get());
    if (!key.starts_with('/')) return std::nullopt;
    return key;
}

std::string_view content_type_for(std::string_view key) {
    for (const auto& entry : content_types) {
        if (key.size() > entry.extension.size() && key.ends_with(entry.extension)) return entry.type;
    }
    return "application/octet-stream";
}

void register_local_scheme(WebKitWebContext* context, const AssetProvider& assets) {
    const std::string scheme(local_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve,
                                           const_cast<AssetProvider*>(&assets), nullptr);
    WebKitSecurityManager* security = compat::security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace trellis::gtk
