#!/usr/bin/python3
"""A small application to paste into: a window with one text entry that logs every key it gets,
every paste it makes from CLIPBOARD and where its caret is. Arguments: the window title and,
optionally, a window type hint ("utility", ...). One line per event on standard output:

  ready <window id>
  key <press|release> <key name> <monotonic seconds>
  paste <monotonic seconds>
  state <caret position in characters> <monotonic seconds> <text as JSON>
"""
import json
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402,F401


def say(*parts):
    print(*parts, flush=True)


def main():
    title = sys.argv[1] if len(sys.argv) > 1 else "paste-target"
    window = Gtk.Window(title=title)
    if len(sys.argv) > 2:  # a window type hint such as "utility"
        window.set_type_hint(getattr(Gdk.WindowTypeHint, sys.argv[2].upper()))
    window.set_default_size(420, 80)
    entry = Gtk.Entry()
    window.add(entry)

    def on_key(_widget, event):
        kind = "press" if event.type == Gdk.EventType.KEY_PRESS else "release"
        say("key", kind, Gdk.keyval_name(event.keyval), f"{time.monotonic():.6f}")
        return False

    def on_state(*_args):
        say("state", entry.get_position(), f"{time.monotonic():.6f}", json.dumps(entry.get_text()))

    window.connect("key-press-event", on_key)
    window.connect("key-release-event", on_key)
    entry.connect("paste-clipboard", lambda *_: say("paste", f"{time.monotonic():.6f}"))
    entry.connect("notify::cursor-position", on_state)
    entry.connect("notify::text", on_state)
    window.connect("destroy", Gtk.main_quit)

    def on_mapped(*_args):
        entry.grab_focus()
        say("ready", window.get_window().get_xid())

    window.connect("map-event", on_mapped)
    window.show_all()
    # A line "clear" on standard input empties the entry between cases.
    def on_input(source, _condition):
        line = source.readline()
        if not line:
            Gtk.main_quit()
            return False
        if line.strip() == "clear":
            entry.set_text("")
            say("cleared")
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    Gtk.main()


if __name__ == "__main__":
    main()
