#pragma once

#include <memory>

#include <glib-object.h>
#include <glib.h>

namespace glib {

// Owning handles for GLib and GObject references.

struct gobject_deleter {
    void operator()(gpointer p) const { g_object_unref(p); }
};
template <typename T>
using gobject_ptr = std::unique_ptr<T, gobject_deleter>;

// Takes over a reference the caller already owns (a "transfer full" return value).
template <typename T>
gobject_ptr<T> adopt(T* p) {
    return gobject_ptr<T>(p);
}

// Takes a reference of its own to an object someone else owns.
template <typename T>
gobject_ptr<T> retain(T* p) {
    return gobject_ptr<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

struct gfree_deleter {
    void operator()(gpointer p) const { g_free(p); }
};
using gchar_ptr = std::unique_ptr<gchar, gfree_deleter>;

struct gbytes_deleter {
    void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using gbytes_ptr = std::unique_ptr<GBytes, gbytes_deleter>;

// A GError out-parameter that frees whatever the callee stored in it.
class gerror_out {
public:
    GError** out() { return &raw_; }
    ~gerror_out() {
        if (raw_) g_error_free(raw_);
    }
    explicit operator bool() const { return raw_ != nullptr; }
    const char* message() const { return raw_ ? raw_->message : ""; }

private:
    GError* raw_ = nullptr;
};

}  // namespace glib
