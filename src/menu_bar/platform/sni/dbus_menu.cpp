/*
 * Serves the tray's menu rows over D-Bus as a dbusmenu object. export_on parses the interface
 * description, registers the object with itself as user data and returns it; the destructor
 * unregisters it, so the object must outlive the registration and does. on_method_call answers
 * each request from properties and layout, which build GLib variants from entries_ by position.
 * The menu is flat: only the root (id 0) has children. refresh_checks re-reads check states
 * through is_checked_ and pushes them to hosts with a new revision, which GetLayout also reports.
 */
#include "menu_bar/platform/sni/dbus_menu.hpp"
#include "menu_bar/platform/dbus_interfaces.hpp"

#include <algorithm>
#include <cctype>

namespace menu_bar::platform::sni {
namespace {

constexpr const char* dbusmenu_interface = "com.canonical.dbusmenu";
// Reported through the Version property.
constexpr guint32 dbusmenu_version = 3;

// An underscore marks the mnemonic in dbusmenu labels; a literal one is doubled.
std::string label_text(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

// "CmdOrCtrl+Q" as dbusmenu's key list: modifier names, then the key as GDK names it.
GVariant* shortcut_value(std::string_view shortcut) {
    constexpr std::string_view cmd_or_ctrl = "CmdOrCtrl+";
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
    if (shortcut.starts_with(cmd_or_ctrl)) {
        g_variant_builder_add(&keys, "s", "Control");
        shortcut.remove_prefix(cmd_or_ctrl.size());
    }
    std::string key(shortcut);
    if (key.size() == 1) key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
    g_variant_builder_add(&keys, "s", key.c_str());
    GVariantBuilder combos;
    g_variant_builder_init(&combos, G_VARIANT_TYPE("aas"));
    // The inner list is closed into the outer one, which takes its floating reference.
    g_variant_builder_add_value(&combos, g_variant_builder_end(&keys));
    return g_variant_builder_end(&combos);
}

std::vector<std::string> strings(GVariant* array) {
    std::vector<std::string> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    const gchar* text = nullptr;
    while (g_variant_iter_next(&iter, "&s", &text)) out.emplace_back(text);
    return out;
}

std::vector<gint32> ints(GVariant* array) {
    std::vector<gint32> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    gint32 value = 0;
    while (g_variant_iter_next(&iter, "i", &value)) out.push_back(value);
    return out;
}

// An empty list asks for every property, so everything is wanted.
bool wanted_property(const std::vector<std::string>& wanted, std::string_view name) {
    return wanted.empty() || std::ranges::find(wanted, name) != wanted.end();
}

}  // namespace

// Takes its own reference on the connection so the menu keeps it alive; the object path is copied.
DbusMenu::DbusMenu(GDBusConnection* connection, const char* object_path, std::vector<MenuEntry> entries,
                   std::function<void(std::string_view)> on_item, std::function<bool(std::string_view)> is_checked)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection))),
      entries_(std::move(entries)),
      on_item_(std::move(on_item)),
      is_checked_(std::move(is_checked)),
      object_path_(object_path) {}

std::expected<std::unique_ptr<DbusMenu>, std::string> DbusMenu::export_on(GDBusConnection* connection, const char* object_path,
                                                                          std::vector<MenuEntry> entries,
                                                                          std::function<void(std::string_view)> on_item,
                                                                          std::function<bool(std::string_view)> is_checked) {
    GError* raw_error = nullptr;
    NodeInfoPtr node(g_dbus_node_info_new_for_xml(dbus_interfaces::dbus_menu_xml, &raw_error));
    GErrorPtr error(raw_error);
    if (!node) return std::unexpected(std::string("the menu's D-Bus interface does not parse"));
    // Built with new because the constructor is private to export_on.
    std::unique_ptr<DbusMenu> menu(new DbusMenu(connection, object_path, std::move(entries), std::move(on_item), std::move(is_checked)));
    static const GDBusInterfaceVTable vtable = {&DbusMenu::on_method_call, &DbusMenu::on_get_property, nullptr, {}};
    // Cleared because the earlier error is already owned by `error`.
    raw_error = nullptr;
    menu->registration_ =
        g_dbus_connection_register_object(connection, object_path, node->interfaces[0], &vtable, menu.get(), nullptr, &raw_error);
    error.reset(raw_error);
    if (menu->registration_ == 0) {
        return std::unexpected(std::string("cannot export the tray menu on the session bus: ") +
                               (error ? error->message : "unknown reason"));
    }
    return menu;
}

DbusMenu::~DbusMenu() {
    if (registration_ != 0) g_dbus_connection_unregister_object(connection_.get(), registration_);
}

// Rows are ids 1 to entries_.size(); the root 0 is not a row, so callers test it separately. With
// three rows, 1 to 3 pass while 0 and 4 fail.
bool DbusMenu::is_item(gint32 id) const { return id >= 1 && static_cast<std::size_t>(id) <= entries_.size(); }

GVariant* DbusMenu::properties(gint32 id, const std::vector<std::string>& wanted) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    // Unwanted values are still floating; sinking and then dropping the reference frees them
    // instead of leaking.
    const auto add = [&](const char* name, GVariant* value) {
        if (wanted_property(wanted, name))
            g_variant_builder_add(&props, "{sv}", name, value);
        else
            g_variant_unref(g_variant_ref_sink(value));
    };
    // The root only says that its children form a submenu.
    if (id == 0) {
        add("children-display", g_variant_new_string("submenu"));
        return g_variant_builder_end(&props);
    }
    const MenuEntry& entry = entries_[static_cast<std::size_t>(id - 1)];
    // A row with an empty id is a separator and carries no other property.
    if (entry.id.empty()) {
        add("type", g_variant_new_string("separator"));
        return g_variant_builder_end(&props);
    }
    add("label", g_variant_new_string(label_text(entry.text).c_str()));
    // Every ordinary row is enabled and visible.
    add("enabled", g_variant_new_boolean(TRUE));
    add("visible", g_variant_new_boolean(TRUE));
    if (!entry.shortcut.empty()) add("shortcut", shortcut_value(entry.shortcut));
    if (entry.toggle == MenuToggle::checkmark) {
        // Without a check callback every check-mark row shows unchecked.
        const bool on = is_checked_ && is_checked_(entry.id);
        add("toggle-type", g_variant_new_string("checkmark"));
        add("toggle-state", g_variant_new_int32(on ? 1 : 0));
    }
    return g_variant_builder_end(&props);
}

void DbusMenu::refresh_checks() {
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    // Walks every row until is_item fails, sending only the check-mark rows and only their
    // toggle-state.
    for (gint32 id = 1; is_item(id); ++id) {
        if (entries_[static_cast<std::size_t>(id - 1)].toggle != MenuToggle::checkmark) continue;
        g_variant_builder_add(&updated, "(i@a{sv})", id, properties(id, {"toggle-state"}));
    }
    GVariantBuilder removed;
    g_variant_builder_init(&removed, G_VARIANT_TYPE("a(ias)"));
    // Emitting only fails once the connection is closed, when nobody is left to tell.
    g_dbus_connection_emit_signal(connection_.get(), nullptr, object_path_.c_str(), dbusmenu_interface, "ItemsPropertiesUpdated",
                                  g_variant_new("(a(ia{sv})a(ias))", &updated, &removed), nullptr);
    // A new revision tells hosts that cache the layout to read it again; GetLayout returns the
    // same counter.
    ++revision_;
    g_dbus_connection_emit_signal(connection_.get(), nullptr, object_path_.c_str(), dbusmenu_interface, "LayoutUpdated",
                                  g_variant_new("(ui)", revision_, 0), nullptr);
}

GVariant* DbusMenu::layout(gint32 id, gint32 depth, const std::vector<std::string>& wanted) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // Only the root has children: depth 0 asks for none, and a negative depth (all levels) stays
    // non-zero after the decrement, so every row is listed. The rows get no children since their
    // id is not 0.
    if (id == 0 && depth != 0) {
        for (gint32 child = 1; is_item(child); ++child) {
            g_variant_builder_add(&children, "v", layout(child, depth - 1, wanted));
        }
    }
    return g_variant_new("(i@a{sv}av)", id, properties(id, wanted), &children);
}

bool DbusMenu::handle_event(gint32 id, std::string_view event) {
    if (!is_item(id)) return false;
    const MenuEntry& entry = entries_[static_cast<std::size_t>(id - 1)];
    // Only a click on a row that is not a separator reaches on_item_; other events on a row are
    // accepted and ignored.
    if (event == "clicked" && !entry.id.empty() && on_item_) on_item_(entry.id);
    return true;
}

void DbusMenu::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                              GDBusMethodInvocation* invocation, gpointer self_pointer) {
    auto* self = static_cast<DbusMenu*>(self_pointer);
    const std::string_view name = method;
    // Returns void, so `return no_such_item(id)` answers with the error and ends the handler.
    const auto no_such_item = [&](gint32 id) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "the menu has no item %d", id);
    };
    if (name == "GetLayout") {
        gint32 parent = 0, depth = 0;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
        // "@as" hands out a new reference, released when this goes out of scope.
        GVariantPtr owned_names(names);
        // Parent 0 is the root and always exists.
        if (parent != 0 && !self->is_item(parent)) return no_such_item(parent);
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@(ia{sv}av))", self->revision_, self->layout(parent, depth, strings(names))));
    } else if (name == "GetGroupProperties") {
        GVariant* ids = nullptr;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(@ai@as)", &ids, &names);
        GVariantPtr owned_ids(ids), owned_names(names);
        auto wanted_ids = ints(ids);
        // An empty id list asks for all of them: with three rows, 0, 1, 2 and 3.
        if (wanted_ids.empty()) {
            for (gint32 id = 0; id == 0 || self->is_item(id); ++id) wanted_ids.push_back(id);
        }
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        for (const gint32 id : wanted_ids) {
            // Ids that name nothing are left out of the answer rather than failing the call.
            if (id == 0 || self->is_item(id)) {
                g_variant_builder_add(&out, "(i@a{sv})", id, self->properties(id, strings(names)));
            }
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    } else if (name == "GetProperty") {
        gint32 id = 0;
        const gchar* property = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &property);
        if (id != 0 && !self->is_item(id)) return no_such_item(id);
        // properties returns a floating value; sinking it makes it owned here. A property the row
        // lacks, such as toggle-state on a plain row, is absent from it and answered with an error
        // below.
        GVariantPtr props(g_variant_ref_sink(self->properties(id, {property})));
        GVariant* value = g_variant_lookup_value(props.get(), property, nullptr);
        if (value == nullptr) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "the item %d has no property \"%s\"",
                                                  id, property);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@v)", g_variant_new_variant(value)));
        // The lookup gave an owned reference; the reply keeps its own once wrapped.
        g_variant_unref(value);
    } else if (name == "Event") {
        gint32 id = 0;
        const gchar* event = nullptr;
        GVariant* data = nullptr;
        guint32 timestamp = 0;
        g_variant_get(parameters, "(i&s@vu)", &id, &event, &data, &timestamp);
        GVariantPtr owned_data(data);
        // Id 0 is accepted here; handle_event does nothing for it.
        if (!self->is_item(id) && id != 0) return no_such_item(id);
        // Answer first: "Quit" ends the process, and the caller should still hear back.
        const std::string event_name = event;
        g_dbus_method_invocation_return_value(invocation, nullptr);
        self->handle_event(id, event_name);
    } else if (name == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        // Duplicate clicks are dropped with a linear search; the first click of each row fixes its
        // place.
        std::vector<gint32> clicked;  // each row at most once, in the order of its first click
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        const gchar* event = nullptr;
        GVariant* data = nullptr;
        guint32 timestamp = 0;
        // Events that arrive together act as one: a row clicked any number of times in one
        // group acts once, as the single click a person makes (a caller sending thousands
        // would otherwise hold the GUI thread for as many menu actions). Other events do
        // nothing here, as in Event.
        while (g_variant_iter_next(events, "(i&s@vu)", &id, &event, &data, &timestamp)) {
            // "@v" gives a new reference each round, released right away since the data is not
            // used.
            g_variant_unref(data);
            // Unknown ids, the root included, are returned to the caller as its error list.
            if (!self->is_item(id)) {
                g_variant_builder_add(&errors, "i", id);
            } else if (std::string_view(event) == "clicked" && std::ranges::find(clicked, id) == clicked.end()) {
                clicked.push_back(id);
            }
        }
        g_variant_iter_free(events);
        // Answered before acting, as in Event.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        for (const gint32 item : clicked) self->handle_event(item, "clicked");
    } else if (name == "AboutToShow") {
        // False tells the host that the layout needs no refresh before showing.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
        // No rows need updating and no ids were wrong: two empty lists.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                                        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
        // Any method not handled above is refused as unknown.
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method %s", method);
    }
}

// Serves the object's fixed properties; any other name fails with an unknown-property error.
GVariant* DbusMenu::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError** error,
                                    gpointer) {
    const std::string_view name = property;
    if (name == "Version") return g_variant_new_uint32(dbusmenu_version);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    // No extra icon theme paths: an empty string list.
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property %s", property);
    return nullptr;
}

}  // namespace menu_bar::platform::sni
