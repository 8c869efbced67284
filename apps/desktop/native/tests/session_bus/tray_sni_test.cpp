// The tray's StatusNotifierItem on a real session bus (the suite runs inside dbus-run-session):
// registration with a watcher of our own, also one that appears later, the picture in network
// byte order, the tooltip, clicks, and the dbusmenu menu with its labels, shortcuts and events.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "platform/linux/glib_loop.h"
#include "platform/linux/tray_sni.h"

namespace tarno {
namespace {

constexpr auto kWait = std::chrono::seconds(20);

// Runs the default main context (the tray's) until `done`, at most 20 s.
bool pump_until(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs `work` on another thread (a blocking bus call) while the tray's context keeps running.
template <typename Fn>
auto beside(Fn work) {
  auto answer = std::async(std::launch::async, std::move(work));
  EXPECT_TRUE(pump_until(
      [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  return answer.get();
}

GDBusConnection* private_connection() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  return c;
}

// org.kde.StatusNotifierWatcher on a connection and thread of its own.
class Watcher {
 public:
  Watcher() {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, ready = std::move(ready)]() mutable {
      context_ = g_main_context_new();
      g_main_context_push_thread_default(context_);
      loop_ = g_main_loop_new(context_, FALSE);
      connection_ = private_connection();
      info_ = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.kde.StatusNotifierWatcher'>"
          "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
          "</interface></node>",
          nullptr);
      static const GDBusInterfaceVTable vtable = {&Watcher::on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", info_->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      GVariant* owned = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u), nullptr,
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (owned) g_variant_unref(owned);
      ready.set_value();
      g_main_loop_run(loop_);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
      g_dbus_node_info_unref(info_);
      g_main_context_pop_thread_default(context_);
      g_main_loop_unref(loop_);
      g_main_context_unref(context_);
    });
    started.wait();
  }
  ~Watcher() {
    linux_platform::quit_loop_from_inside(context_, loop_);
    thread_.join();
  }
  std::vector<std::string> items() {
    std::lock_guard guard(lock_);
    return items_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    {
      std::lock_guard guard(self->lock_);
      self->items_.emplace_back(service);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  std::mutex lock_;
  std::vector<std::string> items_;
};

// A host's questions, on a connection of its own.
class Host {
 public:
  Host() : connection_(private_connection()) {}
  ~Host() { g_object_unref(connection_); }

  GVariant* call(const std::string& service, const char* path, const char* interface,
                 const char* method, GVariant* args, const char* reply) {
    return g_dbus_connection_call_sync(connection_, service.c_str(), path, interface, method, args,
                                       G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NONE, 10000,
                                       nullptr, nullptr);
  }
  GVariant* property(const std::string& service, const char* name) {
    GVariant* reply = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

 private:
  GDBusConnection* connection_;
};

struct MenuEntry {
  int id = 0;
  std::string label;
  bool enabled = true;
  std::string shortcut;  // keys joined with "+"
};

std::vector<MenuEntry> menu_of(Host& host, const std::string& service) {
  GVariant* reply =
      host.call(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  std::vector<MenuEntry> out;
  if (reply == nullptr) return out;
  std::function<void(GVariant*)> walk = [&](GVariant* node) {
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* children = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
    if (id != 0) {
      MenuEntry e;
      e.id = id;
      const gchar* label = nullptr;
      if (g_variant_lookup(props, "label", "&s", &label)) e.label = label;
      gboolean enabled = TRUE;
      if (g_variant_lookup(props, "enabled", "b", &enabled)) e.enabled = enabled;
      if (GVariant* shortcut = g_variant_lookup_value(props, "shortcut", G_VARIANT_TYPE("aas"))) {
        GVariant* first = g_variant_get_child_value(shortcut, 0);
        const gchar** keys = g_variant_get_strv(first, nullptr);
        for (const gchar** k = keys; *k; ++k)
          e.shortcut += (e.shortcut.empty() ? "" : "+") + std::string(*k);
        g_free(keys);
        g_variant_unref(first);
        g_variant_unref(shortcut);
      }
      out.push_back(e);
    }
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      walk(child);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(props);
    g_variant_unref(children);
  };
  GVariant* layout = g_variant_get_child_value(reply, 1);
  walk(layout);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return out;
}

TrayIconSpec small_spec() {
  TrayIconSpec spec;
  spec.id = "main";
  spec.width = 2;
  spec.height = 1;
  spec.picture = {10, 20, 30, 40, 255, 254, 253, 252};
  spec.tooltip = "Tarno";
  TrayMenuEntry settings{
      TrayMenuEntry::Kind::Item, 1, "open_settings", "Settings…", true, "CmdOrCtrl+,", {}, {}};
  TrayMenuEntry recent{
      TrayMenuEntry::Kind::Item, 2, "recent_1", "1. No recent clip", false, "1", {}, {}};
  TrayMenuEntry sub{TrayMenuEntry::Kind::Submenu, 3, "", "Recent Clips", true, {}, {}, {recent}};
  TrayMenuEntry quit{
      TrayMenuEntry::Kind::Item, 4, "quit", "Quit Tarno", true, "CmdOrCtrl+Q", {}, {}};
  spec.menu = {settings, sub, quit};
  return spec;
}

TEST(TraySniTest, TheItemRegistersAndAnswersAsAHostAsks) {
  auto tray = linux_platform::make_sni_tray();
  std::vector<std::string> chosen;
  std::vector<TrayClick> clicks;
  tray->on_menu([&](const std::string& id) { chosen.push_back(id); });
  tray->on_click([&](TrayClick click) { clicks.push_back(click); });
  ASSERT_TRUE(tray->create(small_spec()).ok());
  EXPECT_TRUE(tray->exists());

  // A watcher that appears after the item is told about it.
  std::string service;
  {
    Watcher watcher;
    ASSERT_TRUE(pump_until([&] { return !watcher.items().empty(); }));
    service = watcher.items()[0];
  }
  EXPECT_TRUE(service.starts_with("org.kde.StatusNotifierItem-")) << service;
  Host host;
  const auto pixmap = [&] {
    return beside([&] {
      std::vector<std::uint8_t> bytes;
      GVariant* v = host.property(service, "IconPixmap");
      if (v == nullptr) return bytes;
      GVariant* first = g_variant_get_child_value(v, 0);
      gint32 w = 0;
      gint32 h = 0;
      GVariant* data = nullptr;
      g_variant_get(first, "(ii@ay)", &w, &h, &data);
      gsize n = 0;
      const auto* p = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(data, &n, 1));
      bytes.assign(p, p + n);
      bytes.insert(bytes.begin(), {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(h)});
      g_variant_unref(data);
      g_variant_unref(first);
      g_variant_unref(v);
      return bytes;
    });
  };
  // RGBA becomes A, R, G, B.
  EXPECT_EQ(pixmap(), (std::vector<std::uint8_t>{2, 1, 40, 10, 20, 30, 252, 255, 254, 253}));
  ASSERT_TRUE(tray->set_picture({1, 2, 3, 4}, 1, 1).ok());
  EXPECT_EQ(pixmap(), (std::vector<std::uint8_t>{1, 1, 4, 1, 2, 3}));

  const auto tooltip = [&] {
    return beside([&] {
      GVariant* v = host.property(service, "ToolTip");
      const gchar* title = nullptr;
      g_variant_get_child(v, 2, "&s", &title);
      std::string out = title ? title : "";
      g_variant_unref(v);
      return out;
    });
  };
  EXPECT_EQ(tooltip(), "Tarno");
  ASSERT_TRUE(tray->set_tooltip("Tarno · synced").ok());
  EXPECT_EQ(tooltip(), "Tarno · synced");

  for (const char* method : {"Activate", "SecondaryActivate"}) {
    beside([&] {
      GVariant* r = host.call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                              g_variant_new("(ii)", 5, 5), "()");
      if (r) g_variant_unref(r);
      return 0;
    });
  }
  ASSERT_TRUE(pump_until([&] { return clicks.size() == 2; }));
  EXPECT_EQ(clicks, (std::vector<TrayClick>{TrayClick::LeftRelease, TrayClick::Other}));

  auto menu = beside([&] { return menu_of(host, service); });
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].label, "Settings…");
  EXPECT_EQ(menu[0].shortcut, "Control+comma");
  EXPECT_EQ(menu[1].label, "Recent Clips");
  EXPECT_EQ(menu[2].label, "1. No recent clip");
  EXPECT_FALSE(menu[2].enabled);
  EXPECT_EQ(menu[2].shortcut, "1");
  EXPECT_EQ(menu[3].shortcut, "Control+Q");

  ASSERT_TRUE(tray->set_label(2, "1. hello").ok());
  ASSERT_TRUE(tray->set_enabled(2, true).ok());
  ASSERT_TRUE(tray->set_accelerator(1, "").ok());
  EXPECT_FALSE(tray->set_label(99, "x").ok());
  menu = beside([&] { return menu_of(host, service); });
  EXPECT_EQ(menu[2].label, "1. hello");
  EXPECT_TRUE(menu[2].enabled);
  EXPECT_EQ(menu[0].shortcut, "");

  beside([&] {
    GVariant* r =
        host.call(service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                  g_variant_new("(isvu)", 2, "clicked", g_variant_new_int32(0), 0u), "()");
    if (r) g_variant_unref(r);
    return 0;
  });
  ASSERT_TRUE(pump_until([&] { return !chosen.empty(); }));
  EXPECT_EQ(chosen, std::vector<std::string>{"recent_1"});

  // A watcher that comes back hears from the item again.
  Watcher again;
  ASSERT_TRUE(pump_until([&] { return !again.items().empty(); }));
  EXPECT_EQ(again.items()[0], service);
}

}  // namespace
}  // namespace tarno
