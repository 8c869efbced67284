// What the desktop session offers Tarno, looked at afresh on each call: the kind of session, the X
// server's extensions and window manager, and the services on the session bus. Linux asks X11
// and D-Bus.
#pragma once

#include <optional>
#include <string>

namespace tarno {

struct DesktopFacts {
  // XDG_SESSION_TYPE and XDG_CURRENT_DESKTOP as set; none when unset or empty.
  std::optional<std::string> session_type;
  std::optional<std::string> desktop;
  // An X display answered; everything X11 below is false without one.
  bool display_open = false;
  // The window manager lists _NET_ACTIVE_WINDOW among what it supports.
  bool active_window = false;
  bool xfixes = false;
  bool xtest = false;
  // A session bus answered; everything on the bus below is false without one.
  bool session_bus = false;
  // org.freedesktop.portal.Desktop answered, and which of its interfaces it offers.
  bool portal = false;
  bool portal_file_chooser = false;
  bool portal_background = false;
  bool portal_notifications = false;
  bool portal_global_shortcuts = false;
  // org.kde.StatusNotifierWatcher has an owner on the session bus.
  bool status_notifier_watcher = false;
};

class DesktopProbe {
 public:
  virtual ~DesktopProbe() = default;
  // Never fails: what cannot be asked counts as absent. Waits on the bus for a few seconds at
  // most; never on the main thread.
  virtual DesktopFacts probe() = 0;
};

}  // namespace tarno
