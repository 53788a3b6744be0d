/*
 * Wraps GLib objects, errors, variants and D-Bus node info in std::unique_ptr with deleters that
 * drop one reference or free the error, so every early return releases what a call handed over.
 */
#pragma once

#include <gio/gio.h>

#include <memory>

namespace menu_bar::platform::sni {

/// Owners for the GLib objects this code keeps: each releases its reference once.
struct GObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
// Adopts an existing reference without adding one, so wrap only pointers the caller owns, such as
// the result of g_object_ref.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GVariantUnref {
    void operator()(GVariant* value) const noexcept { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct NodeInfoUnref {
    void operator()(GDBusNodeInfo* info) const noexcept { g_dbus_node_info_unref(info); }
};
using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, NodeInfoUnref>;

}  // namespace menu_bar::platform::sni
