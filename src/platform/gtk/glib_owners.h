#pragma once

#include "common/secret_string.h"

#include <cstring>
#include <glib-object.h>
#include <memory>

namespace keldrin::gtk {

// One reference to a GObject, dropped when the owner goes.
template <typename T> struct GObjectUnref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

// Takes over a floating reference, or adds one, so that the owner's reference is a full one.
template <typename T> GObjectPtr<T> owned_sink(T* object) {
    return GObjectPtr<T>{static_cast<T*>(g_object_ref_sink(object))};
}

// A string that GLib allocated.
struct GFree {
    void operator()(char* text) const { g_free(text); }
};
using GString = std::unique_ptr<char, GFree>;

// A string from GLib that may hold a secret: wiped before it is freed.
struct GSecretFree {
    void operator()(char* text) const {
        wipe_bytes(text, std::strlen(text));
        g_free(text);
    }
};
using GSecret = std::unique_ptr<char, GSecretFree>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

} // namespace keldrin::gtk
