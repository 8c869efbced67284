// The StatusNotifierItem: the object /StatusNotifierItem under a name of our own, registered with
// org.kde.StatusNotifierWatcher now and whenever a watcher appears; the menu at /MenuBar through
// libdbusmenu. Hosts ask for the picture as IconPixmap (ARGB32, network byte order).
#include "platform/linux/tray_sni.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <sstream>

namespace tarno::linux_platform {
namespace {

// Puts one tray icon on the session bus and turns what hosts and the menu report into the
// application's callbacks. create works in order: object, menu server, own name, then a watch that
// announces the item to the watcher. After that hosts pull: a setter stores the new picture or
// tooltip and emits a signal, and the host reads the property again, while menu changes travel
// through dbusmenu. The colour scheme is separate, read on first request with or without an icon.
// GLib callbacks carry a bare pointer to the tray, so the destructor has to undo the
// registrations.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Must equal the interface name inside kIntrospection: the object is registered from the XML, but
// signals are emitted under this constant.
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// What hosts may read and call. A property added here needs a branch in on_get_property unless it
// is a string that may be empty, since the fallback there is "". create takes interfaces[0] from
// the parsed result, so the text has to stay well-formed with this interface first.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Hosts read the key as a keysym name: punctuation goes by its name.
std::string key_name(const std::string& key) {
  // Only whole keys are matched, so "Q" or "F5" passes through unchanged while "+" becomes "plus".
  static const std::pair<const char*, const char*> kNames[] = {
      {",", "comma"},      {".", "period"},      {"+", "plus"},         {"-", "minus"},
      {"/", "slash"},      {";", "semicolon"},   {"=", "equal"},        {"`", "grave"},
      {"'", "apostrophe"}, {"[", "bracketleft"}, {"]", "bracketright"}, {"\\", "backslash"}};
  for (const auto& [text, name] : kNames) {
    if (key == text) return name;
  }
  return key;
}

// "CmdOrCtrl+Q" as dbusmenu's shortcut [["Control", "Q"]]; none when a part is empty.
GVariant* shortcut_of(const std::string& accelerator) {
  // A plus sign separates only when something precedes it. "Ctrl++" splits at the first plus, then
  // finds an empty part and keeps the second as the key, giving "Ctrl" and "+". "Ctrl+" leaves the
  // last part empty and yields no shortcut.
  std::vector<std::string> parts;
  std::string part;
  for (std::size_t i = 0; i < accelerator.size(); ++i) {
    const char c = accelerator[i];
    // "Ctrl++" ends with the key "+".
    if (c == '+' && !part.empty()) {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (part.empty()) return nullptr;
  parts.push_back(part);
  GVariantBuilder keys;
  g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string p = parts[i];
    // Everything before the last part must be a known modifier, in any letter case. The last part
    // is the key, keeps its case and is never read as a modifier.
    if (i + 1 < parts.size()) {
      std::string lower;
      for (char c : p) lower.push_back(static_cast<char>(g_ascii_tolower(c)));
      if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "ctrl" ||
          lower == "control") {
        p = DBUSMENU_MENUITEM_SHORTCUT_CONTROL;
      } else if (lower == "alt" || lower == "option") {
        p = DBUSMENU_MENUITEM_SHORTCUT_ALT;
      } else if (lower == "shift") {
        p = DBUSMENU_MENUITEM_SHORTCUT_SHIFT;
      } else if (lower == "super" || lower == "meta" || lower == "cmd" || lower == "command") {
        p = DBUSMENU_MENUITEM_SHORTCUT_SUPER;
      } else {
        // The builder already owns what was added to it; leaving without ending it would leak
        // that. One unknown modifier drops the whole shortcut instead of binding the key with
        // fewer modifiers.
        g_variant_builder_clear(&keys);
        return nullptr;
      }
    }
    if (i + 1 == parts.size()) p = key_name(p);
    g_variant_builder_add(&keys, "s", p.c_str());
  }
  // dbusmenu takes a list of key combinations, so the single one is wrapped in an outer array. The
  // result is a floating reference, which the property setter takes over.
  GVariantBuilder outer;
  g_variant_builder_init(&outer, G_VARIANT_TYPE("aas"));
  g_variant_builder_add_value(&outer, g_variant_builder_end(&keys));
  return g_variant_builder_end(&outer);
}

// The picture as PNG, which dbusmenu's icon-data carries.
std::vector<std::uint8_t> png_of(const std::vector<std::uint8_t>& rgba, int side) {
  std::vector<std::uint8_t> out;
  // Guards the raw read below: for side 36 the buffer must hold 36 * 36 * 4 = 5184 bytes. A
  // mismatch or an empty picture gives an empty result, which add_entry takes as no icon.
  if (rgba.size() != static_cast<std::size_t>(side) * side * 4) return out;
  // The pixbuf borrows the bytes of rgba without copying, so it must be gone before the caller's
  // vector is; it is released before returning.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, side, side,
                                               side * 4, nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) {
    out.assign(reinterpret_cast<std::uint8_t*>(buffer),
               reinterpret_cast<std::uint8_t*>(buffer) + size);
    g_free(buffer);
  }
  g_object_unref(pixbuf);
  return out;
}

// The application's side of the tray. Apart from exists_, no field is guarded, so calls belong on
// the thread whose main loop delivers the GLib callbacks.
class SniTray final : public Tray {
 public:
  ~SniTray() override {
    // An id of 0 or a null pointer means that step was never reached, so this also clears up after
    // a create that failed halfway or a tray that was only asked for the scheme. The connection is
    // released after the registrations made on it, because undoing them needs it.
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    if (owner_ != 0) g_bus_unown_name(owner_);
    if (settings_ != nullptr) g_object_unref(settings_);
    if (connection_ != nullptr) {
      if (portal_signal_ != 0) g_dbus_connection_signal_unsubscribe(connection_, portal_signal_);
      if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
      g_object_unref(connection_);
    }
    if (server_ != nullptr) g_object_unref(server_);
    // Drops the reference the map holds for each item; the parent items hold their own, which go
    // when the tree under root_ is freed.
    for (auto& [handle, item] : items_) g_object_unref(item);
    if (root_ != nullptr) g_object_unref(root_);
    if (info_ != nullptr) g_dbus_node_info_unref(info_);
  }

  Status create(const TrayIconSpec& spec) override {
    if (exists_) return fail("The tray icon already exists.");
    GError* error = nullptr;
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (connection_ == nullptr) {
      std::string why = std::string("No session bus for the tray icon: ") +
                        (error ? error->message : "unknown error");
      g_clear_error(&error);
      return fail(why);
    }
    info_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {
        &SniTray::on_method, &SniTray::on_get_property, nullptr, {}};
    // The object goes on the bus before the name is requested, so a host that learns the name
    // finds something behind it. Property reads are dispatched by the main loop, not within this
    // call, so the fields filled in below are in place before the first read.
    registration_ = g_dbus_connection_register_object(connection_, kItemPath, info_->interfaces[0],
                                                      &vtable, this, nullptr, &error);
    if (registration_ == 0) {
      std::string why = std::string("The tray icon could not be put on the session bus: ") +
                        (error ? error->message : "unknown error");
      g_clear_error(&error);
      return fail(why);
    }
    about_info_ = spec.about;
    picture_ = spec.picture;
    width_ = spec.width;
    height_ = spec.height;
    tooltip_ = spec.tooltip;
    // The menu.
    root_ = dbusmenu_menuitem_new();
    for (const auto& entry : spec.menu) add_entry(root_, entry);
    server_ = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(server_, root_);
    // A name of our own, then registration with every watcher that appears.
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    owner_ =
        g_bus_own_name_on_connection(connection_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                     nullptr, nullptr, nullptr, nullptr);
    // The callback also fires for a watcher that is already running, so one path covers both the
    // first registration and a watcher that restarts later.
    watch_ =
        g_bus_watch_name_on_connection(connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       &SniTray::on_watcher_appeared, nullptr, this, nullptr);
    // Set last: until everything above has succeeded, set_picture and set_tooltip refuse.
    exists_ = true;
    return done();
  }

  bool exists() const override { return exists_.load(); }

  Status set_picture(const std::vector<std::uint8_t>& rgba, int width, int height) override {
    if (!exists_) return fail("There is no tray icon.");
    picture_ = rgba;
    width_ = width;
    height_ = height;
    // The signal carries no picture. The host answers it by reading IconPixmap, so the fields must
    // be stored before it is emitted.
    emit("NewIcon");
    return done();
  }

  Status set_tooltip(const std::string& text) override {
    if (!exists_) return fail("There is no tray icon.");
    tooltip_ = text;
    emit("NewToolTip");
    return done();
  }

  Status set_label(TrayItemHandle handle, const std::string& label) override {
    DbusmenuMenuitem* item = find(handle);
    if (item == nullptr) return fail("There is no such menu item.");
    // No signal of our own is needed: the dbusmenu server passes property changes on to the host.
    // The same holds for the enabled state and the shortcut.
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
    return done();
  }

  Status set_enabled(TrayItemHandle handle, bool enabled) override {
    DbusmenuMenuitem* item = find(handle);
    if (item == nullptr) return fail("There is no such menu item.");
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, enabled);
    return done();
  }

  Status set_accelerator(TrayItemHandle handle, const std::string& accelerator) override {
    DbusmenuMenuitem* item = find(handle);
    if (item == nullptr) return fail("There is no such menu item.");
    // An empty or unreadable accelerator clears the shortcut and still counts as success.
    apply_shortcut(item, accelerator);
    return done();
  }

  void on_menu(std::function<void(const std::string&)> handler) override {
    // The handlers are looked up when an event arrives, so they may be set before or after create;
    // a later call replaces the earlier handler.
    menu_handler_ = std::move(handler);
  }
  void on_click(std::function<void(TrayClick)> handler) override {
    click_handler_ = std::move(handler);
  }

  bool prefers_light() override {
    if (!scheme_read_) read_scheme();
    return light_;
  }
  void on_scheme_change(std::function<void(bool)> handler) override {
    scheme_handler_ = std::move(handler);
    // The first read also subscribes to changes, so without it a caller that never asked
    // prefers_light would hear nothing. The handler is not called with the current value, only
    // when it changes.
    if (!scheme_read_) read_scheme();
  }

 private:
  // Builds one item and, for a submenu, its children by recursion. The handle doubles as the
  // dbusmenu id, which is how an activation finds its way back, so handles must be unique across
  // the whole tree, submenus included. Handle 0 must stay unused, as about_ takes it to mean no
  // About entry.
  void add_entry(DbusmenuMenuitem* parent, const TrayMenuEntry& entry) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new_with_id(static_cast<gint>(entry.handle));
    switch (entry.kind) {
      case TrayMenuEntry::Kind::Separator:
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
        break;
      case TrayMenuEntry::Kind::Submenu:
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                       DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
        for (const auto& child : entry.children) add_entry(item, child);
        break;
      case TrayMenuEntry::Kind::About:
      case TrayMenuEntry::Kind::Item:
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
        if (entry.accelerator) apply_shortcut(item, *entry.accelerator);
        if (!entry.picture.empty()) {
          // Menu pictures have to be 36 by 36 RGBA. Any other size makes png_of return nothing,
          // and the item appears without a picture.
          const auto png = png_of(entry.picture, 36);
          if (!png.empty()) {
            dbusmenu_menuitem_property_set_byte_array(item, DBUSMENU_MENUITEM_PROP_ICON_DATA,
                                                      png.data(), png.size());
          }
        }
        // Only entries that can be activated get an id here. The empty one for About is a
        // placeholder: on_item_activated compares with about_ first and opens the box instead of
        // calling the menu handler.
        ids_[entry.handle] = entry.kind == TrayMenuEntry::Kind::About ? "" : entry.id;
        if (entry.kind == TrayMenuEntry::Kind::About) about_ = entry.handle;
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(&SniTray::on_item_activated), this);
        break;
    }
    // Appending takes a reference of its own, so the one from creation is left for the map.
    dbusmenu_menuitem_child_append(parent, item);
    items_[entry.handle] = item;  // the map keeps its own reference
  }

  static void apply_shortcut(DbusmenuMenuitem* item, const std::string& accelerator) {
    // A null result means there is nothing to show, and the property is removed so that an earlier
    // shortcut does not linger.
    GVariant* shortcut = accelerator.empty() ? nullptr : shortcut_of(accelerator);
    if (shortcut == nullptr) {
      dbusmenu_menuitem_property_remove(item, DBUSMENU_MENUITEM_PROP_SHORTCUT);
    } else {
      dbusmenu_menuitem_property_set_variant(item, DBUSMENU_MENUITEM_PROP_SHORTCUT, shortcut);
    }
  }

  DbusmenuMenuitem* find(TrayItemHandle handle) {
    const auto it = items_.find(handle);
    return it == items_.end() ? nullptr : it->second;
  }

  static void on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    const auto handle = static_cast<TrayItemHandle>(dbusmenu_menuitem_get_id(item));
    if (handle == self->about_) {
      self->show_about();
      return;
    }
    const auto it = self->ids_.find(handle);
    if (it != self->ids_.end() && self->menu_handler_) self->menu_handler_(it->second);
  }

  void show_about() {
    // The toolkit's standard about box; without a display there is nothing to show it on.
    if (gdk_display_get_default() == nullptr) return;
    const TrayAbout& about = about_info_;
    // Without a picture of its own the box shows the theme's "missing image" sign.
    GdkPixbuf* icon = nullptr;
    const auto side = static_cast<std::size_t>(about.icon_side);
    if (side > 0 && about.icon.size() == side * side * 4) {
      // Copies the pixels, so the dialog's picture does not depend on about_info_ staying
      // unchanged.
      GBytes* bytes = g_bytes_new(about.icon.data(), about.icon.size());
      icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, about.icon_side,
                                       about.icon_side, about.icon_side * 4);
      g_bytes_unref(bytes);
    }
    // A null version leaves that row out. The null at the very end closes the argument list and
    // must stay.
    gtk_show_about_dialog(nullptr, "program-name", about.name.c_str(), "version",
                          about.version.empty() ? nullptr : about.version.c_str(), "logo", icon,
                          "icon", icon, "title", "About Tarno", nullptr);
    if (icon != nullptr) g_object_unref(icon);
  }

  void emit(const char* signal) {
    if (connection_ == nullptr) return;
    // A null destination sends the signal to every listener. The null parameters fit only signals
    // declared without arguments; NewStatus, which has one, could not be sent this way.
    g_dbus_connection_emit_signal(connection_, nullptr, kItemPath, kItemInterface, signal, nullptr,
                                  nullptr);
  }

  GVariant* pixmaps() const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    if (!picture_.empty()) {
      // RGBA to ARGB32 in network byte order: A, R, G, B.
      std::vector<std::uint8_t> argb(picture_.size());
      // A pixel stored as 10 20 30 FF goes out as FF 10 20 30. The swap is by bytes, not by
      // integers, so it does not depend on the machine's byte order.
      for (std::size_t i = 0; i + 3 < picture_.size(); i += 4) {
        argb[i] = picture_[i + 3];
        argb[i + 1] = picture_[i];
        argb[i + 2] = picture_[i + 1];
        argb[i + 3] = picture_[i + 2];
      }
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      // The width and height go out as they were given, so they have to describe the same picture
      // as the bytes. With no picture the list is empty but keeps its type.
      g_variant_builder_add(&list, "(ii@ay)", width_, height_, bytes);
    }
    return g_variant_builder_end(&list);
  }

  static GVariant* empty_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  }

  // Each value must have the type the XML declares for it. Handing back a floating value is fine,
  // as GDBus takes it over.
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* name, GError**, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    const std::string p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string("tarno");
    if (p == "Title") return g_variant_new_string("Tarno");
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return self->pixmaps();
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
    if (p == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), self->tooltip_.c_str(), "");
    }
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    // Reached by the icon name, theme path and movie name properties, all declared as strings. The
    // empty IconName leaves hosts with IconPixmap.
    return g_variant_new_string("");
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                        gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    const std::string m = method;
    // Answered before the handler runs, so a slow handler does not keep the host waiting.
    // ContextMenu and Scroll get this empty reply and nothing more. The call consumes the
    // invocation, which must not be touched afterwards.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (!self->click_handler_) return;
    if (m == "Activate") {
      self->click_handler_(TrayClick::LeftRelease);
    } else if (m == "SecondaryActivate") {
      self->click_handler_(TrayClick::Other);
    }
  }

  static void on_watcher_appeared(GDBusConnection* connection, const gchar*, const gchar*,
                                  gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    // Sent without a callback, so nobody waits for the answer and the main loop is not held up.
    g_dbus_connection_call(connection, kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->bus_name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
  }

  // The portal's org.freedesktop.appearance color-scheme (1 prefers dark, 2 light), else the
  // GNOME setting; anything else counts as dark.
  void read_scheme() {
    // Set before trying, so the sources are asked once even when none of them answers; light_ then
    // stays false, which means dark.
    scheme_read_ = true;
    // The scheme may be asked for before there is an icon, so the connection may still have to be
    // opened.
    if (connection_ == nullptr) connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (connection_ != nullptr) {
      // This blocks the calling thread, hence the limit of 500 ms and the flag against starting a
      // portal just for this. A portal without ReadOne gives no reply either and leads on to
      // GSettings.
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
          "org.freedesktop.portal.Settings", "ReadOne",
          g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
          G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, nullptr);
      if (reply != nullptr) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        // Any reply settles the source, even "no preference" (0), which counts as dark; GSettings
        // is then not consulted.
        light_ = portal_light(value);
        g_variant_unref(value);
        g_variant_unref(reply);
        portal_signal_ = g_dbus_connection_signal_subscribe(
            connection_, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings",
            "SettingChanged", "/org/freedesktop/portal/desktop", "org.freedesktop.appearance",
            G_DBUS_SIGNAL_FLAGS_NONE, &SniTray::on_portal_changed, this, nullptr);
        return;
      }
    }
    // g_settings_new ends the process when a schema is not installed, and reading an unknown key
    // does the same. Both are therefore looked up first, and without them the default stays.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)
               : nullptr;
    if (schema == nullptr) return;
    const bool has_key = g_settings_schema_has_key(schema, "color-scheme");
    g_settings_schema_unref(schema);
    if (!has_key) return;
    settings_ = g_settings_new("org.gnome.desktop.interface");
    light_ = gsettings_light();
    g_signal_connect(settings_, "changed::color-scheme", G_CALLBACK(&SniTray::on_gsettings_changed),
                     this);
  }

  // Only the unsigned number 2 means light; null, another type or another number means dark. A
  // doubly wrapped 2 is unwrapped by one recursive call and then compared.
  static bool portal_light(GVariant* value) {
    // Some portals wrap the value once more.
    if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
      GVariant* inner = g_variant_get_variant(value);
      const bool light = portal_light(inner);
      g_variant_unref(inner);
      return light;
    }
    return value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) &&
           g_variant_get_uint32(value) == 2;
  }

  bool gsettings_light() const {
    GVariant* value = g_settings_get_value(settings_, "color-scheme");
    // "default" and "prefer-dark" both count as dark, in line with the portal's reading.
    const bool light = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) &&
                       std::string(g_variant_get_string(value, nullptr)) == "prefer-light";
    g_variant_unref(value);
    return light;
  }

  void scheme_changed(bool light) {
    // Sources may report changes that make no difference here, such as from 1 to 0 in the portal,
    // where both mean dark; the handler is spared those. light_ is updated first, so a handler
    // that calls prefers_light gets the new value.
    if (light == light_) return;
    light_ = light;
    if (scheme_handler_) scheme_handler_(light);
  }

  static void on_portal_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar*, GVariant* parameters, gpointer data) {
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // The two strings point into parameters and are not freed; the value comes with a reference of
    // its own and is released below.
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    // The namespace needs no test, because the subscription already filters on
    // org.freedesktop.appearance as first argument.
    if (std::string(key) == "color-scheme") {
      static_cast<SniTray*>(data)->scheme_changed(portal_light(value));
    }
    g_variant_unref(value);
  }

  static void on_gsettings_changed(GSettings*, const gchar*, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    self->scheme_changed(self->gsettings_light());
  }

  // Atomic so that exists() may be asked from another thread.
  std::atomic<bool> exists_{false};
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  guint watch_ = 0;
  guint portal_signal_ = 0;
  GSettings* settings_ = nullptr;
  std::string bus_name_;
  DbusmenuServer* server_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  // Every entry by handle, separators and submenus too, one owned reference each. ids_ below holds
  // just those that can be activated.
  std::map<TrayItemHandle, DbusmenuMenuitem*> items_;
  std::map<TrayItemHandle, std::string> ids_;
  TrayItemHandle about_ = 0;
  TrayAbout about_info_;
  // Kept as RGBA, the order it arrives in; pixmaps() converts it at every read.
  std::vector<std::uint8_t> picture_;
  int width_ = 0;
  int height_ = 0;
  std::string tooltip_;
  bool scheme_read_ = false;
  bool light_ = false;
  std::function<void(const std::string&)> menu_handler_;
  std::function<void(TrayClick)> click_handler_;
  std::function<void(bool)> scheme_handler_;
};

}  // namespace

// Nothing touches the bus until create or the first question about the scheme.
std::unique_ptr<Tray> make_sni_tray() {
  return std::make_unique<SniTray>();
}

}  // namespace tarno::linux_platform
