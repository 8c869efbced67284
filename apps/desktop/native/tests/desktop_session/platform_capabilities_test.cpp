// The capability report and start at login on a real desktop: an X server of the suite's own with
// openbox, a bare one beside it, and the session bus of dbus-run-session, which starts no service
// on demand, so a portal or a tray watcher is there only when the suite provides it.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../bridge_test_support.h"
#include "../support/private_desktop.h"
#include "../support/scoped_env.h"
#include "capabilities/capability_commands.h"
#include "hotkeys/hotkeys.h"
#include "os_integration/desktop_entry.h"
#include "platform/linux/desktop_probe_linux.h"
#include "platform/linux/hotkeys_x11.h"
#include "platform/linux/start_at_login_xdg.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using testing::json_of;
using testing_support::ScopedEnv;

// The desktop every test of this program shares, made once.
struct Desktop {
  // Temporary folder handed to openbox as its home and deleted in TearDown.
  fs::path home;
  std::string display;  // with openbox
  std::string bare;     // no window manager
  testing::ChildProcess server;
  testing::ChildProcess bare_server;
  testing::ChildProcess wm;
};

// Stays null until both servers and openbox are up. The fixture asserts on it, so a failed start
// makes each test of the fixture fail at once instead of using half a desktop.
Desktop* g_desktop = nullptr;

class DesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Static, so the object outlives SetUp and the pointer taken at the end stays valid until
    // TearDown.
    static Desktop desktop;
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tarno-desktop-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    desktop.home = pattern;
    desktop.server = testing::start_xvfb(desktop.display);
    ASSERT_GT(desktop.server.pid(), 0) << "Xvfb did not start";
    desktop.bare_server = testing::start_xvfb(desktop.bare);
    ASSERT_GT(desktop.bare_server.pid(), 0) << "Xvfb did not start";
    // Comes after start_xvfb because it needs the display name that call fills in.
    desktop.wm = testing::start_openbox(desktop.display, desktop.home.string());
    ASSERT_GT(desktop.wm.pid(), 0) << "openbox did not start";
    // The key grabs open the display DISPLAY names: this program's own.
    setenv("DISPLAY", desktop.display.c_str(), 1);
    // Set last: an ASSERT above returns early and leaves the pointer null, which TearDown and the
    // fixture both check.
    g_desktop = &desktop;
  }
  void TearDown() override {
    if (g_desktop == nullptr) return;
    // The window manager is a client of the first server, so it goes before that server does.
    g_desktop->wm.stop();
    g_desktop->server.stop();
    g_desktop->bare_server.stop();
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(g_desktop->home, ec);
  }
};

// Registered while statics are initialised, so it is in place before the tests run. googletest
// takes ownership of the object; the variable exists only to make the call happen and must not be
// used to delete it.
[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

// Opens a connection of its own instead of the one GLib shares within a process. The bus gives it
// a separate unique name, so a name it owns looks like another program's. Errors are not reported,
// only a null result; the caller closes and unrefs what it gets.
GDBusConnection* private_bus_connection() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // The first flag performs the client side of the authentication; the second makes GLib say Hello
  // to the bus, which has to happen before any other call is accepted.
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  return c;
}

// Calls a method of the bus itself that takes one name. Returns a reply the caller must unref, or
// null when the call failed; -1 means the default timeout.
GVariant* bus_call(GDBusConnection* c, const char* method, const char* name) {
  return g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", method, g_variant_new("(s)", name),
                                     nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
}

// Another program owning a bus name while the object lives; the name is given back before the
// object goes, so a later question finds it free.
class BusName {
 public:
  // Asks for the name synchronously, so ownership is settled when the constructor returns. A test
  // should check owned() before it relies on the name.
  explicit BusName(const char* name) : name_(name), connection_(private_bus_connection()) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 result = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &result);
      g_variant_unref(reply);
    }
    // 1 is the bus's answer for "you are now the primary owner". Because queueing is refused, a
    // name held elsewhere gives another code, and a failed call leaves result at 0; both end as
    // not owned.
    owned_ = result == 1;
  }
  // Waits for the bus to answer the release before closing. With the close alone, the bus would
  // free the name only once it noticed the disconnect, and a question asked right after could
  // still find an owner.
  ~BusName() {
    if (GVariant* reply = bus_call(connection_, "ReleaseName", name_)) g_variant_unref(reply);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  bool owned() const { return owned_; }

 private:
  // Only the pointer is kept, so the text must outlive the object; a string literal does.
  const char* name_;
  GDBusConnection* connection_;
  bool owned_ = false;
};

// A file that is missing or cannot be opened reads as an empty string, so comparing with expected
// text fails without a throw.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test a probe on the openbox display and an autostart folder of its own. The services
// hold raw pointers to both objects, so the fixture's unique_ptrs must keep them alive for as long
// as commands can run.
class PlatformCapabilitiesTest : public testing::BridgeFixture {
 protected:
  void SetUp() override {
    ASSERT_NE(g_desktop, nullptr);
    register_capability_commands(registry);
    probe = linux_platform::make_desktop_probe(g_desktop->display);
    services.desktop_probe = probe.get();
    char pattern[] = "/tmp/tarno-autostart-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    config = pattern;
    // Neither this file nor its autostart folder exists yet; the first enabling has to create
    // both.
    entry = config / "autostart" / kDesktopFileName;
    start_at_login =
        linux_platform::make_xdg_start_at_login(entry, autostart_entry_text("/opt/tarno/tarno"));
    services.start_at_login = start_at_login.get();
  }
  void TearDown() override {
    BridgeFixture::TearDown();
    std::error_code ec;
    fs::remove_all(config, ec);
  }

  // Runs the command afresh on each call, so a test can compare reports before and after a change.
  // ordered_json keeps the keys as they were written; plain nlohmann::json would sort them and
  // hide a wrong order.
  nlohmann::ordered_json report() {
    const CallReply reply = reply_json("platform_capabilities");
    return nlohmann::ordered_json::parse(json_of(reply));
  }

  std::unique_ptr<DesktopProbe> probe;
  std::unique_ptr<StartAtLogin> start_at_login;
  fs::path config;
  fs::path entry;
};

// True when at least one guidance line contains the words; an empty list gives false.
bool mentions(const nlohmann::ordered_json& guidance, const std::string& words) {
  for (const auto& line : guidance) {
    if (line.get<std::string>().find(words) != std::string::npos) return true;
  }
  return false;
}

// The session type is given no value here, so "x11" has to be worked out from something other than
// XDG_SESSION_TYPE.
TEST_F(PlatformCapabilitiesTest, ReportsAnX11SessionWithTheKeysInOrder) {
  ScopedEnv session("XDG_SESSION_TYPE", std::nullopt);
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", "Openbox");
  const auto r = report();

  std::vector<std::string> keys;
  for (const auto& [key, value] : r.items()) keys.push_back(key);
  // Comparing whole vectors catches a missing, an added and a moved key alike.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "platform", "sessionType", "desktop", "tier", "globalHotkey",
                      "activeAppDetection", "clipboardMonitoring", "syntheticPaste", "portals",
                      "portalFileChooser", "portalBackground", "portalNotifications",
                      "portalGlobalShortcuts", "cliFallback", "tray", "guidance"}));
  EXPECT_EQ(r["platform"], "linux");
  EXPECT_EQ(r["sessionType"], "x11");
  EXPECT_EQ(r["desktop"], "Openbox");
  EXPECT_EQ(r["tier"], "native");
  for (const char* name : {"activeAppDetection", "clipboardMonitoring", "syntheticPaste"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> fields;
    for (const auto& [key, value] : r[name].items()) fields.push_back(key);
    EXPECT_EQ(fields,
              (std::vector<std::string>{"available", "status", "tested", "backend", "detail"}));
    EXPECT_EQ(r[name]["status"], "available");
    EXPECT_EQ(r[name]["available"], true);
    EXPECT_EQ(r[name]["tested"], true);
    EXPECT_EQ(r[name]["backend"], "x11");
  }
}

// The display is still a real X server, so the pairing with a wayland session type gives the
// xwayland tier. A degraded feature still counts as available: the two fields are not the same
// question.
TEST_F(PlatformCapabilitiesTest, TheSessionTypeSetIsReportedAsItIs) {
  ScopedEnv session("XDG_SESSION_TYPE", "wayland");
  const auto r = report();
  EXPECT_EQ(r["sessionType"], "wayland");
  EXPECT_EQ(r["tier"], "xwayland");
  EXPECT_EQ(r["syntheticPaste"]["status"], "degraded");
  EXPECT_EQ(r["syntheticPaste"]["available"], true);
}

TEST_F(PlatformCapabilitiesTest, AServerWithoutAWindowManagerCannotTellTheActiveWindow) {
  const DesktopFacts bare = linux_platform::make_desktop_probe(g_desktop->bare)->probe();
  EXPECT_TRUE(bare.display_open);
  EXPECT_FALSE(bare.active_window);
  EXPECT_TRUE(bare.xfixes);
  EXPECT_TRUE(bare.xtest);
  // The counterpart on the server with openbox: it shows the false above comes from the missing
  // window manager and not from the probe.
  EXPECT_TRUE(probe->probe().active_window);
}

// The two cases grab different combinations: a grab let go by a connection that closes is free
// only once the server has read the close, which no other connection waits for.
TEST_F(PlatformCapabilitiesTest, TheSummonShortcutIsAvailableWhileItsGrabIsHeld) {
  const auto hotkeys = linux_platform::make_x11_hotkeys();
  ASSERT_NE(hotkeys, nullptr);
  services.hotkeys = hotkeys.get();
  // Returns the accelerator when the grab succeeded and an empty string when it did not. It must
  // run before the report, which describes the outcome of this registration.
  EXPECT_EQ(register_hotkey(services, HotkeyRole::Summon, "Ctrl+Alt+V"), "Ctrl+Alt+V");
  const auto r = report();
  EXPECT_EQ(r["globalHotkey"]["status"], "available");
  EXPECT_EQ(r["globalHotkey"]["tested"], true);
  EXPECT_NE(r["globalHotkey"]["detail"].get<std::string>().find("Ctrl+Alt+V"), std::string::npos);
  EXPECT_FALSE(mentions(r["guidance"], "paste strip shortcut"));
}

// X lets one client at a time grab a key combination, so two hotkey objects in one process can
// stand for two programs. The first has to stay alive, and keep its grab, until the report is
// made.
TEST_F(PlatformCapabilitiesTest, ASummonShortcutAnotherProgramHoldsIsUnavailable) {
  const auto other = linux_platform::make_x11_hotkeys();
  const auto hotkeys = linux_platform::make_x11_hotkeys();
  ASSERT_NE(other, nullptr);
  ASSERT_NE(hotkeys, nullptr);
  ASSERT_TRUE(other->register_shortcut(*parse_accelerator("Ctrl+Alt+J")));
  services.hotkeys = hotkeys.get();
  EXPECT_EQ(register_hotkey(services, HotkeyRole::Summon, "Ctrl+Alt+J"), "");
  const auto r = report();
  EXPECT_EQ(r["globalHotkey"]["status"], "unavailable");
  EXPECT_EQ(r["globalHotkey"]["available"], false);
  // Unavailable yet tested: the refusal was found by trying the grab, not assumed.
  EXPECT_EQ(r["globalHotkey"]["tested"], true);
  EXPECT_TRUE(mentions(r["guidance"], "tarno --strip"));
}

TEST_F(PlatformCapabilitiesTest, TheTrayIsAvailableOnlyWithAStatusNotifierWatcher) {
  const auto without = report();
  EXPECT_EQ(without["tray"]["status"], "unavailable");
  EXPECT_EQ(without["tray"]["available"], false);
  EXPECT_EQ(without["tray"]["tested"], true);
  EXPECT_TRUE(mentions(without["guidance"], "system tray"));
  {
    const BusName watcher("org.kde.StatusNotifierWatcher");
    // Tells a name that could not be taken apart from a report that overlooks the watcher.
    ASSERT_TRUE(watcher.owned());
    const auto with = report();
    EXPECT_EQ(with["tray"]["status"], "available");
    EXPECT_EQ(with["tray"]["available"], true);
    EXPECT_FALSE(mentions(with["guidance"], "system tray"));
  }
  // The watcher left the bus at the end of the block, so this report has to ask again; a
  // remembered answer would still say available.
  EXPECT_EQ(report()["tray"]["status"], "unavailable");
}

TEST_F(PlatformCapabilitiesTest, PortalsAreTestedAndUnavailableWithoutAPortalService) {
  const auto r = report();
  for (const char* name : {"portals", "portalFileChooser", "portalBackground",
                           "portalNotifications", "portalGlobalShortcuts"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(r[name]["available"], false);
    EXPECT_EQ(r[name]["status"], "unavailable");
    // The absence of a portal is a finding too: tested is true although nothing answered.
    EXPECT_EQ(r[name]["tested"], true);
    EXPECT_EQ(r[name]["backend"], "portal");
  }
}

TEST_F(PlatformCapabilitiesTest, StartAtLoginWritesAndRemovesTheAutostartEntry) {
  // A missing entry reads as off, not as an error.
  EXPECT_EQ(json_of(reply_json("get_autostart")), "false");

  EXPECT_EQ(json_of(reply_json("set_autostart", R"({"enabled":true})")), "true");
  EXPECT_EQ(read_text(entry), autostart_entry_text("/opt/tarno/tarno"));
  // The newlines on both sides pin a complete line: an argument after the path, or a key such as
  // TryExec, would not match.
  EXPECT_NE(read_text(entry).find("\nExec=/opt/tarno/tarno\n"), std::string::npos);
  EXPECT_EQ(json_of(reply_json("get_autostart")), "true");
  // Written whole through a rename: no temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()),
            1);

  // The answer is the state afterwards, so "false" here means switched off and not that the
  // command failed.
  EXPECT_EQ(json_of(reply_json("set_autostart", R"({"enabled":false})")), "false");
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(json_of(reply_json("get_autostart")), "false");
}

TEST_F(PlatformCapabilitiesTest, AnEntryTheDesktopSwitchedOffReadsAsOff) {
  fs::create_directories(entry.parent_path());
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // command reads it. The file exists and is otherwise complete, so its existence alone must not
  // count as on.
  std::ofstream(entry) << autostart_entry_text("/opt/tarno/tarno") << "Hidden=true\n";
  EXPECT_EQ(json_of(reply_json("get_autostart")), "false");
  EXPECT_EQ(json_of(reply_json("set_autostart", R"({"enabled":true})")), "true");
}

TEST_F(PlatformCapabilitiesTest, AnUnwritableAutostartFolderAnswersFalse) {
  // A file where the folder should be: nothing can be written under it, even by root.
  std::ofstream(config / "autostart") << "not a folder";
  // Enabling that fails answers with the state that remains, off, and raises no error.
  EXPECT_EQ(json_of(reply_json("set_autostart", R"({"enabled":true})")), "false");
  EXPECT_EQ(json_of(reply_json("get_autostart")), "false");
  // The obstacle is left as it was, neither replaced nor emptied.
  EXPECT_EQ(read_text(config / "autostart"), "not a folder");
}

// The answers are compared as JSON text, so null and false are told apart.
TEST_F(PlatformCapabilitiesTest, CommandsOfOtherPlatformsAnswerWithoutEffect) {
  const struct {
    const char* name;
    const char* args;
    const char* answer;
  } kCases[] = {
      {"other_tarno_installed", "{}", "null"},
      {"publish_handoff", R"({"id":"0193","kind":"text"})", "false"},
      {"accessibility_status", "{}", "true"},
      {"request_accessibility", "{}", "true"},
      {"update_spotlight", R"({"enabled":true,"clips":[]})", "false"},
      {"open_accessibility_settings", "{}", "null"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_of(reply_json(c.name, c.args)), c.answer);
  }
}

}  // namespace
}  // namespace tarno
