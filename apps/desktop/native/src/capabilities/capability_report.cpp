// The capability report's statuses, sentences and guidance.
#include "capabilities/capability_report.h"

namespace tarno {
namespace {

// Turns facts about the desktop and about Tarno into one status per capability and a list of
// advice, without probing anything itself. The session type is settled first, because the Wayland
// flag drawn from it decides between available and degraded for the X11 group and also changes the
// portal wording. The X11, portal, command-line and tray groups follow in turn and append their
// advice as they go, so the order of the blocks is the order of the guidance list.
constexpr const char* kX11 = "x11";
constexpr const char* kPortal = "portal";

// `available` is worked out from the state text and not passed in, so the two cannot disagree:
// "degraded" gives true, "unavailable" gives false. The comparison goes through `s.status`, a
// std::string, because comparing `state` with the constants directly would compare addresses, not
// text.
CapabilityStatus status(const char* backend, const char* state, std::string detail) {
  CapabilityStatus s;
  s.status = state;
  s.available = s.status == kStatusAvailable || s.status == kStatusDegraded;
  s.tested = true;
  s.backend = backend;
  s.detail = std::move(detail);
  return s;
}

// An X11 capability: unavailable without the piece, degraded through XWayland, else available.
CapabilityStatus x11_status(bool present, bool wayland, std::string available, std::string degraded,
                            std::string missing) {
  // Absence is tested before Wayland, so a missing extension under XWayland reads as unavailable,
  // not degraded. Only a piece that is present can be degraded.
  if (!present) return status(kX11, kStatusUnavailable, std::move(missing));
  if (wayland) return status(kX11, kStatusDegraded, std::move(degraded));
  return status(kX11, kStatusAvailable, std::move(available));
}

// The portal is checked before the interface, so without a portal each interface names that cause
// instead of a feature the portal lacks. Wayland plays no part here, so the result is available or
// unavailable but not degraded. `what` lands in the middle of a sentence and has to read as a
// lower-case phrase, as in "The desktop portal offers file choosers."
CapabilityStatus portal_interface(const DesktopFacts& d, bool offered, const std::string& what) {
  if (!d.portal) {
    return status(kPortal, kStatusUnavailable, "No desktop portal is running on the session bus.");
  }
  if (!offered) {
    return status(kPortal, kStatusUnavailable, "The desktop portal does not offer " + what + ".");
  }
  return status(kPortal, kStatusAvailable, "The desktop portal offers " + what + ".");
}

}  // namespace

PlatformCapabilities capability_report(const DesktopFacts& d, const TarnoFacts& t) {
  PlatformCapabilities r;
  r.session_type = d.session_type;
  // Fills in only a missing value; one the session did report passes through unchanged. With no
  // value and no display the field stays empty, an empty optional does not equal "wayland", and
  // the tier comes out as "native".
  if (!r.session_type && d.display_open) r.session_type = "x11";
  r.desktop = d.desktop;
  const bool wayland = r.session_type == "wayland";
  r.tier = wayland ? "xwayland" : "native";
  std::vector<std::string>& guidance = r.guidance;

  // Without a display the four X11 capabilities share one reason and one piece of advice. The
  // checks for single pieces are skipped, as another shortcut or an extension would not help until
  // a display is open.
  if (!d.display_open) {
    const char* none = "No X display is open.";
    r.global_hotkey = status(kX11, kStatusUnavailable, none);
    r.active_app_detection = status(kX11, kStatusUnavailable, none);
    r.clipboard_monitoring = status(kX11, kStatusUnavailable, none);
    r.synthetic_paste = status(kX11, kStatusUnavailable, none);
    guidance.push_back(
        "Tarno needs an X11 display (XWayland under Wayland): start it from your graphical "
        "session.");
  } else {
    // The text doubles as the flag for a held grab. Both sentences containing `key` are built
    // before x11_status picks one, so with an empty key they are put together and then thrown
    // away.
    const std::string& key = t.summon_shortcut;
    r.global_hotkey = x11_status(
        !key.empty(), wayland, "The paste strip shortcut " + key + " is grabbed on the X server.",
        "The paste strip shortcut " + key +
            " is grabbed through XWayland: it works while an X11 application has the focus.",
        "Tarno could not grab its paste strip shortcut: another program holds it, or none is "
        "set.");
    r.active_app_detection = x11_status(
        d.active_window, wayland,
        "The window manager reports the active window, so pastes go back to the application "
        "you were in.",
        "Through XWayland only X11 applications are seen as the active one.",
        "The window manager does not report the active window, so Tarno cannot tell which "
        "application you were in.");
    r.clipboard_monitoring = x11_status(
        d.xfixes, wayland, "Copies are followed through the X server's XFixes extension.",
        "Copies are followed through XWayland: those of Wayland applications arrive when the "
        "compositor hands them to X11.",
        "The X server has no XFixes extension, so copies cannot be followed.");
    r.synthetic_paste = x11_status(
        d.xtest, wayland, "Pastes are typed through the X server's XTest extension.",
        "Pastes are typed through XWayland and reach X11 applications only.",
        "The X server has no XTest extension, so Tarno leaves clips on the clipboard for you to "
        "paste.");
    // These checks are independent and their advice adds up. A Wayland session with no shortcut
    // held and no XTest, but nothing else missing, gets three sentences here, in this order.
    if (wayland) {
      guidance.push_back(
          "Under Wayland, Tarno's shortcut, capture and paste reach X11 applications only: bind "
          "“tarno --strip” to a key in your desktop's shortcut settings to open the paste strip "
          "from anywhere.");
    }
    if (key.empty()) {
      guidance.push_back(
          "Pick another paste strip shortcut in Settings → Shortcuts, or bind “tarno --strip” to "
          "a key in your desktop's shortcut settings.");
    }
    if (!d.active_window) {
      guidance.push_back(
          "Use a window manager that reports the active window (most do) so pastes go back to "
          "the application you were in.");
    }
    if (!d.xfixes) {
      guidance.push_back(
          "Run Tarno on an X server with the XFixes extension so it can see what you copy.");
    }
    if (!d.xtest) {
      guidance.push_back(
          "Without the XTest extension, pick a clip and then press Ctrl+V yourself to paste it.");
    }
  }

  // The bus comes first so that its absence is named as the cause; the four interfaces below look
  // only at the portal.
  if (!d.session_bus) {
    r.portals = status(kPortal, kStatusUnavailable, "No session bus is available.");
  } else if (d.portal) {
    r.portals = status(kPortal, kStatusAvailable, "The desktop portal answers on the session bus.");
  } else {
    r.portals = status(kPortal, kStatusUnavailable,
                       wayland ? "No desktop portal is running on the session bus."
                               : "No desktop portal is running on the session bus; Tarno does "
                                 "not need one on X11.");
  }
  r.portal_file_chooser = portal_interface(d, d.portal_file_chooser, "file choosers");
  r.portal_background = portal_interface(d, d.portal_background, "running in the background");
  r.portal_notifications = portal_interface(d, d.portal_notifications, "notifications");
  r.portal_global_shortcuts = portal_interface(d, d.portal_global_shortcuts, "global shortcuts");
  // On X11 nothing of Tarno's goes through a portal: its absence asks nothing of the user.
  if (wayland && !d.portal) {
    guidance.push_back(
        "Install xdg-desktop-portal with your desktop's portal back end so desktop features "
        "reach Tarno under Wayland.");
  }

  // The detail for a listening endpoint already says how to bind a key, so this block adds
  // guidance only when the endpoint is down.
  if (t.cli_endpoint) {
    r.cli_fallback = status("cli", kStatusAvailable,
                            "Bind “tarno --strip” to a key in your desktop's shortcut settings to "
                            "open the paste strip from anywhere.");
  } else {
    r.cli_fallback = status("cli", kStatusUnavailable,
                            "The local command endpoint is not running, so “tarno --strip” "
                            "cannot reach Tarno.");
    guidance.push_back("Restart Tarno so that “tarno --strip” and your agents can reach it again.");
  }

  if (d.status_notifier_watcher) {
    r.tray = status("status-notifier", kStatusAvailable,
                    "A StatusNotifierWatcher shows Tarno's icon in the system tray.");
  } else {
    // The watcher is found on the session bus, so the detail names the bus when that is what is
    // missing. The advice after it is the same in both cases.
    r.tray = status("status-notifier", kStatusUnavailable,
                    d.session_bus ? "No StatusNotifierWatcher is on the session bus, so Tarno's "
                                    "icon is not shown in the system tray."
                                  : "No session bus is available, so Tarno's icon is not shown "
                                    "in the system tray.");
    guidance.push_back(
        "Turn on your panel's system tray (on GNOME, the AppIndicator extension) to see Tarno's "
        "icon; until then, run Tarno again to open its window.");
  }
  return r;
}

}  // namespace tarno
