// Session variables, X11 (the window manager's supported list, XFixes, XTest) and the session bus
// (the portal's interfaces, the status-notifier watcher).
#include "platform/linux/desktop_probe_linux.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <gio/gio.h>

#include <cstdlib>

namespace tarno::linux_platform {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// The bus daemon answers at once; a portal started on demand may take a moment to come up.
constexpr int kBusTimeoutMs = 2000;
constexpr int kPortalTimeoutMs = 5000;

// Unset and empty both come back as nullopt, so a caller never has to tell "" from a missing
// variable. The value is copied because getenv only lends a pointer into the environment.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// _NET_ACTIVE_WINDOW among the atoms of the root window's _NET_SUPPORTED.
bool supports_active_window(Display* display) {
  // With True the atom is looked up but not created. None therefore means that no client has ever
  // interned the name on this server, as when no EWMH window manager has run, and the property
  // read can be skipped.
  const Atom supported = XInternAtom(display, "_NET_SUPPORTED", True);
  const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
  if (supported == None || active == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  // Xlib hands over format 32 items as unsigned longs, 8 bytes each on a 64-bit system, which is
  // why the data can be read as an Atom array. Type and format are checked first, since any client
  // can write root properties.
  if (XGetWindowProperty(display, DefaultRootWindow(display), supported, 0, 4096, False, XA_ATOM,
                         &type, &format, &count, &after, &data) == Success &&
      data != nullptr && type == XA_ATOM && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == active;
  }
  if (data != nullptr) XFree(data);
  return found;
}

// An empty name becomes null, which makes Xlib read $DISPLAY. If the display cannot be opened, the
// X11 facts stay as the caller passed them. The connection lives only for this call.
void probe_x11(const std::string& display_name, DesktopFacts& facts) {
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (display == nullptr) return;
  facts.display_open = true;
  facts.active_window = supports_active_window(display);
  int event_base = 0;
  int error_base = 0;
  facts.xfixes = XFixesQueryExtension(display, &event_base, &error_base) != 0;
  int major = 0;
  int minor = 0;
  facts.xtest = XTestQueryExtension(display, &event_base, &error_base, &major, &minor) != 0;
  XCloseDisplay(display);
}

// Returns a reply the caller must unref, or null on an error, a timeout or a reply that is not of
// reply_type. GLib checks that type, so callers can unpack with the matching format string
// unchecked. A floating args is consumed by the call.
GVariant* bus_call(GDBusConnection* bus, const char* method, GVariant* args,
                   const char* reply_type) {
  return g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
      G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr);
}

// A failed call counts the same as a name without an owner.
bool has_owner(GDBusConnection* bus, const char* name) {
  GVariant* reply = bus_call(bus, "NameHasOwner", g_variant_new("(s)", name), "(b)");
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// Tells whether the bus could start a service for the name, whether or not it is running now. "&s"
// borrows each string from the reply, so leaving the loop early leaks nothing, but the reply must
// outlive the loop.
bool activatable(GDBusConnection* bus, const char* name) {
  GVariant* reply = bus_call(bus, "ListActivatableNames", nullptr, "(as)");
  if (reply == nullptr) return false;
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  bool found = false;
  const gchar* each = nullptr;
  while (!found && g_variant_iter_next(names, "&s", &each)) found = g_strcmp0(each, name) == 0;
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return found;
}

void probe_portal(GDBusConnection* bus, DesktopFacts& facts) {
  // A portal that is neither running nor startable on demand is not asked at all.
  if (!has_owner(bus, kPortalName) && !activatable(bus, kPortalName)) return;
  // The call flags leave auto-start on, so this request itself brings up a portal that is only
  // activatable; hence the longer timeout.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return;
  // The XML is borrowed from the reply, which is released only after parsing.
  const gchar* xml = nullptr;
  g_variant_get(reply, "(&s)", &xml);
  if (GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr)) {
    facts.portal = true;
    // The lookup result belongs to node, so it is only compared with null and never kept or freed.
    const auto offers = [node](const char* name) {
      return g_dbus_node_info_lookup_interface(node, name) != nullptr;
    };
    facts.portal_file_chooser = offers("org.freedesktop.portal.FileChooser");
    facts.portal_background = offers("org.freedesktop.portal.Background");
    facts.portal_notifications = offers("org.freedesktop.portal.Notification");
    facts.portal_global_shortcuts = offers("org.freedesktop.portal.GlobalShortcuts");
    g_dbus_node_info_unref(node);
  }
  g_variant_unref(reply);
}

// The connection is the process-wide shared one: the unref drops our reference and does not close
// it. Other holders can keep it alive after it has closed, so that is checked before anything is
// asked.
void probe_bus(DesktopFacts& facts) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  if (!g_dbus_connection_is_closed(bus)) {
    facts.session_bus = true;
    facts.status_notifier_watcher = has_owner(bus, kWatcherName);
    probe_portal(bus, facts);
  }
  g_object_unref(bus);
}

class LinuxDesktopProbe final : public DesktopProbe {
 public:
  explicit LinuxDesktopProbe(std::string display_name) : display_name_(std::move(display_name)) {}

  // Blocks the calling thread. The bus calls alone can take up to 11 s: the watcher's owner, the
  // portal's owner and the activatable list at 2000 ms each, then the introspection at 5000 ms.
  DesktopFacts probe() override {
    DesktopFacts facts;
    facts.session_type = env_value("XDG_SESSION_TYPE");
    facts.desktop = env_value("XDG_CURRENT_DESKTOP");
    probe_x11(display_name_, facts);
    probe_bus(facts);
    return facts;
  }

 private:
  std::string display_name_;
};

}  // namespace

std::unique_ptr<DesktopProbe> make_desktop_probe(std::string display_name) {
  return std::make_unique<LinuxDesktopProbe>(std::move(display_name));
}

}  // namespace tarno::linux_platform
