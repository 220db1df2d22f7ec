#include "trellis/gtk/local_scheme.h"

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

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
    const auto& assets = *static_cast<const AssetSource*>(user_data);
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
