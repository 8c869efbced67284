// Revealing and opening through the real GIO backend on a session bus of the suite's own
// (dbus-run-session), against a small file manager that owns org.freedesktop.FileManager1, and
// a stand-in xdg-open for a desktop without one.
#include "platform/linux/file_opener_gio.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "../bridge_test_support.h"
#include "../support/scoped_env.h"
#include "os_integration/os_integration_commands.h"
#include "own_service.h"
#include "preview/preview_commands.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;

// ShowItems takes the URIs and a startup id and returns nothing. GIO checks incoming calls against
// this, so it has to agree with the format string in on_call.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
  </interface>
</node>)";

// Owns org.freedesktop.FileManager1 and keeps the URIs it was asked to show.
class OwnFileManager {
 public:
  bool ok() const { return service_.ok(); }
  // Returns a copy made under the lock, since on_call adds to the list from the service's thread.
  std::vector<std::string> shown() {
    std::lock_guard guard(lock_);
    return shown_;
  }

 private:
  void on_call(const std::string&, GVariant* parameters, GDBusMethodInvocation* invocation) {
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // The iterator is newly allocated and freed below. The strings are only borrowed from the
    // parameters, so each URI is copied into the list.
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    {
      // Recorded before the reply goes out: a caller that has its answer can rely on shown()
      // already holding the URIs.
      std::lock_guard guard(lock_);
      while (g_variant_iter_loop(uris, "&s", &uri)) shown_.emplace_back(uri);
    }
    g_variant_iter_free(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  std::mutex lock_;
  std::vector<std::string> shown_;
  // Last, so that it stops answering before what it answers with goes.
  testing_support::OwnService service_{
      "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", kIntrospection,
      [this](const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
        on_call(method, parameters, invocation);
      }};
};

// Runs the page commands against the real opener, in a temporary folder whose own xdg-open comes
// first on the PATH.
class FileManagerBusTest : public testing::BridgeFixture {
 protected:
  std::unique_ptr<FileOpener> opener;
  fs::path root;
  fs::path xdg_log;
  std::optional<testing_support::ScopedEnv> path_env;

  void SetUp() override {
    // A skip leaves SetUp at once, but TearDown still runs; root is then empty, which TearDown
    // checks for.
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
    // The space and the # are there for the URI test: unescaped, the # would start a fragment and
    // cut the file name short.
    std::ofstream(root / "a b/c#d.txt") << "x";
  }
  void TearDown() override {
    // The PATH is restored before the folder it points into is removed.
    path_env.reset();
    if (!root.empty()) fs::remove_all(root);
    BridgeFixture::TearDown();
  }
  // The path is put into the JSON as it is, so test paths must not contain quotes or backslashes.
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
  // With a file manager on the bus, the fallback to xdg-open must not run as well.
  EXPECT_FALSE(fs::exists(xdg_log));
}

TEST_F(FileManagerBusTest, WithoutAFileManagerTheFoldersOpenerGetsTheFolder) {
  EXPECT_EQ(call_with("reveal_file", root / "a b/c#d.txt"), "true");
  // The opener is a separate process that may still be at work when the command returns. Waits at
  // most 2000 times 5 ms, about 10 s, and then lets the comparison below fail instead of hanging.
  for (int i = 0; i < 2000 && !fs::exists(xdg_log); ++i) ::usleep(5000);
  std::ifstream in(xdg_log);
  std::stringstream text;
  text << in.rdbuf();
  // The fallback gets the folder around the file, as a plain path with its space unescaped.
  EXPECT_EQ(text.str(), (root / "a b").string() + "\n");
}

TEST_F(FileManagerBusTest, ScriptsAndLaunchersByTheirContentTypeAreShownNotRun) {
  OwnFileManager manager;
  ASSERT_TRUE(manager.ok());
  // No execute bit and no interpreter line: only the desktop's content type tells.
  std::ofstream(root / "tool.sh") << "touch " << (root / "ran").string() << "\n";
  EXPECT_TRUE(opener->runs_as_program((root / "tool.sh").string()));
  EXPECT_FALSE(opener->runs_as_program((root / "a b/c#d.txt").string()));
  // Quick look would normally open the file; for one that runs as a program it asks the file
  // manager to show it instead.
  EXPECT_EQ(call_with("quick_look_file", root / "tool.sh"), "true");
  EXPECT_EQ(manager.shown(), std::vector<std::string>{"file://" + root.string() + "/tool.sh"});
  // The script's only command would create this file, so its absence shows that the script did not
  // run.
  EXPECT_FALSE(fs::exists(root / "ran"));
}

}  // namespace
}  // namespace tarno
