#include "trellis/gtk/local_scheme.h"

#include <optional>
#include <string>
#include <utility>

#include "trellis/core/local_origin.h"
#include "trellis/gtk/compat.h"
#include "trellis/gtk/handles.h"

namespace trellis::gtk {

namespace {

void finish(WebKitURISchemeRequest* request, guint status, const std::string& content_type, std::string body) {
    gsize size = body.size();
    auto* held = new std::string(std::move(body));
    gbytes_ptr bytes(g_bytes_new_with_free_func(held->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, held));
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The origin a request names, when it names one. WebKit sets it for every request whose answer
// the page may read (CORS mode), from the asking document's own origin: pages cannot forge or
// drop it. A local page's navigations and its scripts and style sheets name none.
std::optional<std::string> requesting_origin(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    if (!origin) return std::nullopt;
    return std::string(origin);
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
    const auto& assets = *static_cast<const AssetSource*>(user_data);
    // WebKit keeps remote pages' other requests away from a local scheme, but lets a
    // synchronous XMLHttpRequest through.
    if (auto origin = requesting_origin(request); origin && *origin != local_origin) {
        finish(request, 403, "text/plain; charset=utf-8", "not a local page: " + *origin);
        return;
    }
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string key = uri ? local_asset_key(uri) : std::string();
    std::optional<Asset> asset;
    if (!key.empty() && assets) asset = assets(key);
    if (!asset) {
        finish(request, 404, "text/plain; charset=utf-8", "not found");
        return;
    }
    finish(request, 200, asset->content_type, std::move(asset->body));
}

}  // namespace

void register_local_scheme(WebKitWebContext* context, const AssetSource& assets) {
    const std::string scheme(local_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, const_cast<AssetSource*>(&assets), nullptr);
    WebKitSecurityManager* security = compat::security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    // Local schemes keep remote pages out; the price is that fetch() from a local page to its
    // own scheme fails in this WebKitGTK (sub-resources by <script> and <link> load).
    webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace trellis::gtk
