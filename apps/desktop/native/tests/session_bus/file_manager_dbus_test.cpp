// Revealing and opening through the real GIO backend on a session bus of the suite's own
// (dbus-run-session), against a small file manager that owns org.freedesktop.FileManager1, and
// a stand-in xdg-open for a desktop without one.
#include "platform/linux/file_opener_gio.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "../bridge_test_support.h"
#include "../support/scoped_env.h"
#include "os_integration/os_integration_commands.h"
#include "platform/linux/glib_loop.h"
#include "preview/preview_commands.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
  </interface>
</node>)";

// Owns org.freedesktop.FileManager1 on a connection of its own, answering on its own thread.
class OwnFileManager {
 public:
  OwnFileManager() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
      g_main_context_push_thread_default(context_);
      ready.set_value(start());
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    ok_ = started.get();
  }
  ~OwnFileManager() {
    if (connection_ != nullptr) {
      g_dbus_connection_unregister_object(connection_, registration_);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    }
    linux_platform::quit_loop_from_inside(context_, loop_);
    thread_.join();
    if (connection_ != nullptr) g_object_unref(connection_);
    if (node_ != nullptr) g_dbus_node_info_unref(node_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool ok() const { return ok_; }
  std::vector<std::string> shown() {
    std::lock_guard guard(lock_);
    return shown_;
  }

 private:
  bool start() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address == nullptr) return false;
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (connection_ == nullptr) return false;
    node_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&OwnFileManager::on_call, nullptr, nullptr, {}};
    registration_ =
        g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1",
                                          node_->interfaces[0], &vtable, this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<OwnFileManager*>(data);
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    {
      std::lock_guard guard(self->lock_);
      while (g_variant_iter_loop(uris, "&s", &uri)) self->shown_.emplace_back(uri);
    }
    g_variant_iter_free(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  bool ok_ = false;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  std::mutex lock_;
  std::vector<std::string> shown_;
};

class FileManagerBusTest : public testing::BridgeFixture {
 protected:
  std::unique_ptr<FileOpener> opener;
  fs::path root;
  fs::path xdg_log;
  std::optional<testing_support::ScopedEnv> path_env;

  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no session bus";
    register_os_integration_commands(registry);
    register_preview_commands(registry);
    opener = linux_platform::make_gio_file_opener();
    services.files = opener.get();
    char pattern[] = "/tmp/tarno-reveal-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directories(root / "bin");
    xdg_log = root / "xdg-open.log";
    std::ofstream(root / "bin/xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << xdg_log.string() << "'\n";
    fs::permissions(root / "bin/xdg-open", fs::perms(0755));
    path_env.emplace("PATH", (root / "bin").string() + ":/usr/bin:/bin");
    fs::create_directories(root / "a b");
    std::ofstream(root / "a b/c#d.txt") << "x";
  }
  void TearDown() override {
    path_env.reset();
    if (!root.empty()) fs::remove_all(root);
    BridgeFixture::TearDown();
  }
  std::string call_with(const std::string& command, const fs::path& path) {
    return testing::json_of(reply_json(command, "{\"path\":\"" + path.string() + "\"}"));
  }
};

TEST_F(FileManagerBusTest, TheFileManagerGetsTheFileAsAnEscapedUri) {
  OwnFileManager manager;
  ASSERT_TRUE(manager.ok());
  EXPECT_EQ(call_with("reveal_file", root / "a b/c#d.txt"), "true");
  EXPECT_EQ(manager.shown(),
            std::vector<std::string>{"file://" + root.string() + "/a%20b/c%23d.txt"});
  EXPECT_FALSE(fs::exists(xdg_log));
}

TEST_F(FileManagerBusTest, WithoutAFileManagerTheFoldersOpenerGetsTheFolder) {
  EXPECT_EQ(call_with("reveal_file", root / "a b/c#d.txt"), "true");
  for (int i = 0; i < 2000 && !fs::exists(xdg_log); ++i) ::usleep(5000);
  std::ifstream in(xdg_log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), (root / "a b").string() + "\n");
}

TEST_F(FileManagerBusTest, ScriptsAndLaunchersByTheirContentTypeAreShownNotRun) {
  OwnFileManager manager;
  ASSERT_TRUE(manager.ok());
  // No execute bit and no interpreter line: only the desktop's content type tells.
  std::ofstream(root / "tool.sh") << "touch " << (root / "ran").string() << "\n";
  EXPECT_TRUE(opener->runs_as_program((root / "tool.sh").string()));
  EXPECT_FALSE(opener->runs_as_program((root / "a b/c#d.txt").string()));
  EXPECT_EQ(call_with("quick_look_file", root / "tool.sh"), "true");
  EXPECT_EQ(manager.shown(), std::vector<std::string>{"file://" + root.string() + "/tool.sh"});
  EXPECT_FALSE(fs::exists(root / "ran"));
}

}  // namespace
}  // namespace tarno
