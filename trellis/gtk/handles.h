#pragma once

#include <memory>

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include "platform/glib/handles.h"

namespace trellis::gtk {

// Owning handles for the references the backend holds: the GLib and GObject ones, and WebKit's.

using glib::adopt;
using glib::gbytes_ptr;
using glib::gchar_ptr;
using glib::gerror_out;
using glib::gobject_ptr;
using glib::retain;

struct script_reply_deleter {
    void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
};
using script_reply_ptr = std::unique_ptr<WebKitScriptMessageReply, script_reply_deleter>;

struct user_script_deleter {
    void operator()(WebKitUserScript* s) const { webkit_user_script_unref(s); }
};
using user_script_ptr = std::unique_ptr<WebKitUserScript, user_script_deleter>;

}  // namespace trellis::gtk
