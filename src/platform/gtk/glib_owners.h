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

// A string from GLib that may hold a secret: wiped before it is freed.
struct GSecretFree {
    void operator()(char* text) const {
        wipe_bytes(text, std::strlen(text));
        g_free(text);
    }
};
using GSecret = std::unique_ptr<char, GSecretFree>;

// A GError that a failed call handed over: pass `out()` as the call's GError**.
class GErrorOwner {
public:
    GErrorOwner() = default;
    ~GErrorOwner() { g_clear_error(&m_error); }
    GErrorOwner(const GErrorOwner&) = delete;
    GErrorOwner& operator=(const GErrorOwner&) = delete;
    GError** out() { return &m_error; }
    GError* get() const { return m_error; }

private:
    GError* m_error = nullptr;
};

struct GVariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
// A GVariant reference (sink a floating one with g_variant_ref_sink first).
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

} // namespace keldrin::gtk
