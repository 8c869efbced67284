"""A small StatusNotifierWatcher and host on the session bus, as a panel would be: it takes the
watcher's name, records the items that register, and reads and drives an item and its dbusmenu
menu. One JSON request a line on standard input, one JSON answer a line on standard output."""
import base64
import json
import sys
import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface></node>"""

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
items = []
registered = threading.Condition()


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        with registered:
            items.append(sender if params.unpack()[0].startswith("/") else params.unpack()[0])
            registered.notify_all()
    invocation.return_value(None)


def on_get(connection, sender, path, interface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)
owned = threading.Event()
Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.NONE,
                               lambda *a: owned.set(), lambda *a: None)
loop = GLib.MainLoop()
threading.Thread(target=loop.run, daemon=True).start()
owned.wait(10)


def call(service, path, interface, method, args, reply_type):
    return bus.call_sync(service, path, interface, method, args, GLib.VariantType(reply_type),
                         Gio.DBusCallFlags.NONE, 10000, None).unpack()


def prop(service, name):
    return call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), "(v)")[0]


def flatten(layout, out):
    item_id, props, children = layout
    out.append({"id": item_id, "label": props.get("label", ""),
                "enabled": props.get("enabled", True), "type": props.get("type", "standard"),
                "submenu": props.get("children-display", "") == "submenu",
                "shortcut": props.get("shortcut")})
    for child in children:
        flatten(child, out)


def menu(service):
    layout = call(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                  GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")[1]
    out = []
    flatten(layout, out)
    return out[1:]


def answer(request):
    op = request["op"]
    if op == "ready":
        return {"owned": owned.is_set()}
    if op == "registered":
        with registered:
            registered.wait_for(lambda: items, timeout=request.get("timeout", 20))
            return {"items": list(items)}
    service = request["service"]
    if op == "pixmap":
        pixmaps = prop(service, "IconPixmap")
        return {"pixmaps": [{"w": w, "h": h, "argb": base64.b64encode(bytes(data)).decode()}
                            for w, h, data in pixmaps]}
    if op == "tooltip":
        icon, pixmaps, title, text = prop(service, "ToolTip")
        return {"title": title, "text": text}
    if op == "activate":
        call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
             GLib.Variant("(ii)", (0, 0)), "()")
        return {}
    if op == "menu":
        return {"entries": menu(service)}
    if op == "click":
        call(service, "/MenuBar", "com.canonical.dbusmenu", "Event",
             GLib.Variant("(isvu)", (request["id"], "clicked", GLib.Variant("i", 0), 0)), "()")
        return {}
    return {"error": "unknown op " + op}


for line in sys.stdin:
    try:
        print(json.dumps(answer(json.loads(line))), flush=True)
    except Exception as error:  # the test reads the reason
        print(json.dumps({"error": str(error)}), flush=True)
