"""A file manager on the session bus as far as revealing goes: it owns
org.freedesktop.FileManager1 and prints the items of each ShowItems call as one JSON list a line.
The first line, "ready", says the name is owned."""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowItemProperties">
    <arg type="as" direction="in"/><arg type="s" direction="in"/>
  </method>
</interface></node>"""


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "ShowItems":
        print(json.dumps(params.unpack()[0]), flush=True)
    invocation.return_value(None)


bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
interface = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
bus.register_object("/org/freedesktop/FileManager1", interface, on_call, None, None)
loop = GLib.MainLoop()
Gio.bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                               lambda *a: print("ready", flush=True), lambda *a: loop.quit())
# Ends with its standard input, as the test closes it.
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP, lambda *a: loop.quit() or False)
loop.run()
