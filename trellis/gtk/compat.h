#pragma once

// Every difference between GTK / WebKitGTK versions the backend cares about lives here.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "script messages with replies need WebKitGTK 2.40 or newer"
#endif

namespace trellis::gtk::compat {

inline WebKitWebView* new_web_view(WebKitWebContext* context, WebKitUserContentManager* content) {
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", content, nullptr));
}

inline gboolean register_reply_handler(WebKitUserContentManager* content, const char* name, const char* world) {
    return webkit_user_content_manager_register_script_message_handler_with_reply(content, name, world);
}

// The 4.1 API names the world in a separate function; the 6.0 API takes it as an argument.
inline void unregister_handler(WebKitUserContentManager* content, const char* name, const char* world) {
    webkit_user_content_manager_unregister_script_message_handler_in_world(content, name, world);
}

// The 4.1 API keeps TLS exceptions on the web context; the 6.0 API moved them to the network session.
inline void allow_tls_certificate_for_host(WebKitWebContext* context, GTlsCertificate* certificate, const char* host) {
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, host);
}

inline WebKitSecurityManager* security_manager(WebKitWebContext* context) {
    return webkit_web_context_get_security_manager(context);
}

}  // namespace trellis::gtk::compat
