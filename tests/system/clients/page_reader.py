"""Finds and presses the buttons a process's windows show, as a screen reader does, through the
accessibility bus (AT-SPI; WebKit exposes its pages there). One request per run, one JSON answer:

  page_reader.py PID press NAME    presses the visible, enabled button called NAME:
                                   {"pressed": true|false}
  page_reader.py PID describe NAME what a screen reader says of the group holding that button:
                                   {"name", "description"}, or null when there is none
  page_reader.py PID shows TEXT    whether some showing text of the pages holds TEXT:
                                   {"shown": true|false}

A button scrolled out of view is first scrolled to, as a person would."""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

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
    """Every accessible under `node`, depth first."""
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child
            yield from nodes(child)


def button(app, name):
    """The visible button called `name`, brought into view."""
    for node in nodes(app):
        if (node.get_role() in BUTTONS and node.get_name() == name and
                node.get_state_set().contains(Atspi.StateType.VISIBLE)):
            if not node.get_state_set().contains(Atspi.StateType.SHOWING):
                Atspi.Component.scroll_to(node, Atspi.ScrollType.ANYWHERE)
            return node
    return None


def shows(app, text):
    """Whether a showing accessible's name or text holds `text`."""
    for node in nodes(app):
        if not node.get_state_set().contains(Atspi.StateType.SHOWING):
            continue
        if text in (node.get_name() or ""):
            return True
        if "Text" in node.get_interfaces() and text in (Atspi.Text.get_text(node, 0, -1) or ""):
            return True
    return False


def main():
    pid, op, name = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    app = application(pid)
    if op == "shows":
        print(json.dumps({"shown": app is not None and shows(app, name)}))
        return
    found = button(app, name) if app is not None else None
    if op == "press":
        pressed = (found is not None and
                   found.get_state_set().contains(Atspi.StateType.ENABLED) and
                   "Action" in found.get_interfaces() and Atspi.Action.do_action(found, 0))
        print(json.dumps({"pressed": bool(pressed)}))
    else:
        group = found.get_parent() if found is not None else None
        while group is not None and not group.get_description():
            group = group.get_parent()
        print(json.dumps(group and {"name": group.get_name(),
                                    "description": group.get_description()}))


if __name__ == "__main__":
    main()
