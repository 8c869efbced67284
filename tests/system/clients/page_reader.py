"""Finds and presses the buttons a process's windows show, as a screen reader does, through the
accessibility bus (AT-SPI; WebKit exposes its pages there). One request per run, one JSON answer:

  page_reader.py PID press NAME    presses the visible, enabled button called NAME:
                                   {"pressed": true|false}
  page_reader.py PID describe NAME what a screen reader says of the group holding that button:
                                   {"name", "description"}, or null when there is none
  page_reader.py PID shows TEXT    whether some showing text of the pages holds TEXT:
                                   {"shown": true|false}
  page_reader.py PID holds TEXT    the same, counting text scrolled out of view: {"shown": ...}
  page_reader.py PID press-holding TEXT
                                   presses the first visible, enabled button whose name holds
                                   TEXT: {"pressed": true|false}

A button scrolled out of view is first scrolled to, as a person would."""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

BUTTONS = {Atspi.Role.PUSH_BUTTON, Atspi.Role.TOGGLE_BUTTON, Atspi.Role.PAGE_TAB,
           Atspi.Role.MENU_ITEM, Atspi.Role.LINK}


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def nodes(node):
    """Every accessible under `node`, depth first. A part that goes away while it is read (a page
    loading again) is passed over."""
    try:
        children = [node.get_child_at_index(i) for i in range(node.get_child_count())]
    except GLib.Error:
        return
    for child in children:
        if child is not None:
            yield child
            yield from nodes(child)


def button(app, name, holding=False):
    """The visible button called `name` (or whose name holds it), brought into view."""
    for node in nodes(app):
        try:
            named = name in (node.get_name() or "") if holding else node.get_name() == name
            if (node.get_role() in BUTTONS and named and
                    node.get_state_set().contains(Atspi.StateType.VISIBLE)):
                if not node.get_state_set().contains(Atspi.StateType.SHOWING):
                    Atspi.Component.scroll_to(node, Atspi.ScrollType.ANYWHERE)
                return node
        except GLib.Error:
            continue  # gone while it was read: the next request looks again
    return None


def shows(app, text, state=Atspi.StateType.SHOWING):
    """Whether a showing (or only visible) accessible's name or text holds `text`."""
    for node in nodes(app):
        try:
            if not node.get_state_set().contains(state):
                continue
            if text in (node.get_name() or ""):
                return True
            if "Text" in node.get_interfaces() and text in (Atspi.Text.get_text(node, 0, -1) or ""):
                return True
        except GLib.Error:
            continue  # gone while it was read
    return False


def main():
    pid, op, name = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    app = application(pid)
    if op == "shows":
        print(json.dumps({"shown": app is not None and shows(app, name)}))
        return
    if op == "holds":
        print(json.dumps({"shown": app is not None and
                          shows(app, name, Atspi.StateType.VISIBLE)}))
        return
    found = button(app, name, holding=op == "press-holding") if app is not None else None
    if op in ("press", "press-holding"):
        try:
            pressed = (found is not None and
                       found.get_state_set().contains(Atspi.StateType.ENABLED) and
                       "Action" in found.get_interfaces() and Atspi.Action.do_action(found, 0))
        except GLib.Error:
            pressed = False  # gone before it could be pressed
        print(json.dumps({"pressed": bool(pressed)}))
    else:
        group = found.get_parent() if found is not None else None
        while group is not None and not group.get_description():
            group = group.get_parent()
        print(json.dumps(group and {"name": group.get_name(),
                                    "description": group.get_description()}))


if __name__ == "__main__":
    main()
