#!/usr/bin/python3
"""A small application to paste into: a window with one text entry that logs every key it gets,
every paste it makes from CLIPBOARD and where its caret is. Arguments: the window title and,
optionally, a window type hint ("utility", ...) or "textview": a multi-line text view for texts
longer than an entry holds, which logs the size and digest of its text instead of the text. One
line per event on standard output:

  ready <window id>
  key <press|release> <key name> <monotonic seconds>
  paste <monotonic seconds>
  state <caret position in characters> <monotonic seconds> <text as JSON>
  digest <UTF-8 bytes> <SHA-256 hex of the UTF-8 text>     (textview)
"""
import hashlib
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


class TextViewEntry:
    """A text view with the few calls of an entry this client makes; its changes log a digest."""

    def __init__(self):
        self.view = Gtk.TextView()
        self.scroller = Gtk.ScrolledWindow()
        self.scroller.add(self.view)
        self.buffer = self.view.get_buffer()

    def get_text(self):
        start, end = self.buffer.get_bounds()
        return self.buffer.get_text(start, end, True)

    def set_text(self, text):
        self.buffer.set_text(text)

    def grab_focus(self):
        self.view.grab_focus()

    def connect(self, signal, handler):
        if signal == "paste-clipboard":
            return self.view.connect(signal, handler)
        if signal == "notify::text":
            return self.buffer.connect("changed", handler)
        return None  # the caret of a text view is not followed

    def state_line(self):
        data = self.get_text().encode()
        return ("digest", len(data), hashlib.sha256(data).hexdigest())


def main():
    title = sys.argv[1] if len(sys.argv) > 1 else "paste-target"
    window = Gtk.Window(title=title)
    kind = sys.argv[2] if len(sys.argv) > 2 else None
    if kind and kind != "textview":  # a window type hint such as "utility"
        window.set_type_hint(getattr(Gdk.WindowTypeHint, kind.upper()))
    window.set_default_size(420, 80)
    if kind == "textview":
        entry = TextViewEntry()
        window.add(entry.scroller)
    else:
        entry = Gtk.Entry()
        window.add(entry)

    def on_key(_widget, event):
        kind = "press" if event.type == Gdk.EventType.KEY_PRESS else "release"
        say("key", kind, Gdk.keyval_name(event.keyval), f"{time.monotonic():.6f}")
        return False

    def on_state(*_args):
        if isinstance(entry, TextViewEntry):
            say(*entry.state_line())
            return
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
