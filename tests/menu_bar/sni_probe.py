"""Speaks to a StatusNotifierItem as a panel does and prints what it learns as JSON.

  props NAME PATH           the item's properties (pixmaps as sizes plus checks of their data)
  layout NAME MENU_PATH     the dbusmenu rows under the root: id, type, label, shortcut
  click NAME MENU_PATH ID   sends Event(ID, "clicked")
  click-group NAME MENU_PATH N ID...
                            sends one EventGroup of N "clicked" events on each ID in turn and
                            prints the ids the menu reported as errors
  activate NAME PATH        calls Activate(0, 0), the primary (left) click
  toggle NAME MENU_PATH ID  sends Event(ID, "clicked") and reports the menu's change signals
                            (ItemsPropertiesUpdated, LayoutUpdated) that follow within 10 s
"""
import json
import sys

import dbus

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def plain(value):
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt32, dbus.Byte)):
        return int(value)
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    return value


def pixmaps(value):
    out = []
    for width, height, data in value:
        data = bytes(data)
        opaque = sum(1 for i in range(0, len(data), 4) if data[i] != 0)
        out.append({"width": int(width), "height": int(height), "bytes": len(data), "opaque_pixels": opaque})
    return out


def toggle(bus, name, path, item_id):
    """Clicks a row as a panel does and collects the signals a panel redraws its copy on."""
    from gi.repository import GLib

    loop = GLib.MainLoop()
    seen = {}

    def on_props(updated, removed):
        seen["ItemsPropertiesUpdated"] = {str(i): {str(k): plain(v) for k, v in props.items()} for i, props in updated}
        if "LayoutUpdated" in seen:
            loop.quit()

    def on_layout(revision, parent):
        seen["LayoutUpdated"] = {"revision": int(revision), "parent": int(parent)}
        if "ItemsPropertiesUpdated" in seen:
            loop.quit()

    bus.add_signal_receiver(on_props, "ItemsPropertiesUpdated", MENU, name, path)
    bus.add_signal_receiver(on_layout, "LayoutUpdated", MENU, name, path)
    proxy = bus.get_object(name, path, introspect=False)
    proxy.Event(dbus.Int32(item_id), "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0), dbus_interface=MENU)
    GLib.timeout_add_seconds(10, loop.quit)
    loop.run()
    return seen


def main(argv):
    if argv[1] == "toggle":
        from dbus.mainloop.glib import DBusGMainLoop

        DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    command, name, path = argv[1], argv[2], argv[3]
    proxy = bus.get_object(name, path, introspect=False)
    if command == "props":
        props = proxy.GetAll(ITEM, dbus_interface=dbus.PROPERTIES_IFACE)
        out = {k: plain(v) for k, v in props.items() if not k.endswith("Pixmap")}
        out["IconPixmap"] = pixmaps(props["IconPixmap"])
        print(json.dumps(out))
    elif command == "layout":
        revision, (root, root_props, children) = proxy.GetLayout(0, -1, dbus.Array([], signature="s"),
                                                                 dbus_interface=MENU)
        rows = []
        for child in children:
            item_id, props, _ = child
            rows.append({"id": int(item_id), **{str(k): plain(v) for k, v in props.items()}})
        print(json.dumps({"root": plain(root_props), "rows": rows}))
    elif command == "click":
        proxy.Event(dbus.Int32(int(argv[4])), "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                    dbus_interface=MENU)
        print(json.dumps({"ok": True}))
    elif command == "click-group":
        count, ids = int(argv[4]), [int(i) for i in argv[5:]]
        events = [(dbus.Int32(i), "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0)) for _ in range(count) for i in ids]
        errors = proxy.EventGroup(dbus.Array(events, signature="(isvu)"), dbus_interface=MENU, timeout=60)
        print(json.dumps({"idErrors": plain(errors)}))
    elif command == "toggle":
        print(json.dumps(toggle(bus, name, path, int(argv[4]))))
    elif command == "activate":
        proxy.Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM)
        print(json.dumps({"ok": True}))
    else:
        print(f"unknown command {command}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
