// The capability report's statuses and guidance for the sessions Tarno meets, start at login over
// a service that fails where the test says, and the installed-application list.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "bridge_test_support.h"
#include "capabilities/capability_commands.h"
#include "capabilities/capability_report.h"
#include "capabilities/installed_app_list.h"
#include "cli_server/cli_endpoint.h"
#include "platform/fake/fake_desktop_probe.h"
#include "platform/fake/fake_start_at_login.h"
#include "support/scoped_env.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;

// The baseline session that the tests copy and then change by a fact or two. Facts not set here,
// such as session_type and the portal ones, keep the defaults of DesktopFacts. The report still
// names this session "x11", while default facts alone give no session type.
DesktopFacts x11_desktop() {
  DesktopFacts d;
  d.display_open = true;
  d.active_window = true;
  d.xfixes = true;
  d.xtest = true;
  d.session_bus = true;
  d.status_notifier_watcher = true;
  return d;
}

// The shortcut text and whether the CLI endpoint listens. With an empty text a case expects '-'
// for the hotkey, and with false it expects '-' for the CLI fallback.
const TarnoFacts kRunning{"Ctrl+Alt+V", true};

// The order here fixes which capability each letter of an expected string stands for, so a new
// entry in the middle shifts every string in the table. The pointers lead into `r`, which must
// outlive the returned vector.
std::vector<const CapabilityStatus*> every_status(const PlatformCapabilities& r) {
  return {&r.global_hotkey,
          &r.active_app_detection,
          &r.clipboard_monitoring,
          &r.synthetic_paste,
          &r.portals,
          &r.portal_file_chooser,
          &r.portal_background,
          &r.portal_notifications,
          &r.portal_global_shortcuts,
          &r.cli_fallback,
          &r.tray};
}

// Folds a report into one string, so that a case can compare all eleven statuses at once. A status
// that is neither available nor degraded becomes '-', including a value this function does not
// know.
std::string statuses(const PlatformCapabilities& r) {
  std::string out;
  for (const CapabilityStatus* s : every_status(r)) {
    out += s->status == kStatusAvailable ? 'A' : s->status == kStatusDegraded ? 'D' : '-';
  }
  return out;
}

// One letter per capability in the report's order (hotkey, active app, clipboard, paste, portals,
// file chooser, background, notifications, shortcuts, CLI, tray): A available, D degraded,
// - unavailable.
TEST(CapabilityReportTest, EachSessionGetsItsStatusesTierAndGuidance) {
  struct Case {
    const char* what;
    DesktopFacts desktop;
    TarnoFacts tarno;
    std::optional<std::string> session_type;
    const char* tier;
    const char* statuses;
    std::vector<std::string> guidance;  // words each expected line holds, in order
  };
  // The X11 facts stay true, since XWayland still offers a display. The four D letters therefore
  // come from the session type and not from a missing fact. The portal itself is there without its
  // interfaces, which gives "A----" from the fifth letter on.
  DesktopFacts wayland = x11_desktop();
  wayland.session_type = "wayland";
  wayland.portal = true;
  DesktopFacts bare = x11_desktop();
  bare.active_window = false;
  bare.status_notifier_watcher = false;
  DesktopFacts old_server = x11_desktop();
  old_server.xfixes = false;
  old_server.xtest = false;
  // Background and global shortcuts stay unset, so the seventh and ninth letters are '-' while the
  // portal and its other two interfaces are A.
  DesktopFacts portal = x11_desktop();
  portal.portal = true;
  portal.portal_file_chooser = true;
  portal.portal_notifications = true;
  // Copied after `wayland` got its portal, so that has to be taken away again. Against the Wayland
  // case only the fifth letter changes, from A to '-', and one more guidance line is expected.
  DesktopFacts wayland_no_portal = wayland;
  wayland_no_portal.portal = false;
  // No fact is set, so each letter must be '-', and with no display to judge by the session type
  // stays empty.
  DesktopFacts nothing;
  DesktopFacts tty = x11_desktop();
  tty.session_type = "tty";

  // Guidance does not follow the letters one to one. The plain X11 case has five '-' for the
  // portal and expects no guidance, while the case without a display expects one "X11 display"
  // line for its first four capabilities together.
  const Case cases[] = {
      {"X11 with a window manager and a tray",
       x11_desktop(),
       kRunning,
       "x11",
       "native",
       "AAAA-----AA",
       {}},
      {"a session type as set", tty, kRunning, "tty", "native", "AAAA-----AA", {}},
      {"Wayland through XWayland",
       wayland,
       kRunning,
       "wayland",
       "xwayland",
       "DDDDA----AA",
       {"Under Wayland"}},
      {"a bare server, no grab, no tray",
       bare,
       TarnoFacts{"", true},
       "x11",
       "native",
       "--AA-----A-",
       {"Settings → Shortcuts", "window manager", "system tray"}},
      {"a server without XFixes and XTest",
       old_server,
       kRunning,
       "x11",
       "native",
       "AA-------AA",
       {"XFixes", "Ctrl+V yourself"}},
      {"a portal with some interfaces", portal, kRunning, "x11", "native", "AAAAAA-A-AA", {}},
      {"no endpoint",
       x11_desktop(),
       TarnoFacts{"Ctrl+Alt+V", false},
       "x11",
       "native",
       "AAAA------A",
       {"Restart Tarno"}},
      {"Wayland without a portal",
       wayland_no_portal,
       kRunning,
       "wayland",
       "xwayland",
       "DDDD-----AA",
       {"Under Wayland", "xdg-desktop-portal"}},
      {"no display and no bus",
       nothing,
       TarnoFacts{},
       std::nullopt,
       "native",
       "-----------",
       {"X11 display", "Restart Tarno", "system tray"}},
  };
  for (const Case& c : cases) {
    // The expectations below are shared by all cases, so a failure needs this text to tell which
    // one it belongs to.
    SCOPED_TRACE(c.what);
    const PlatformCapabilities r = capability_report(c.desktop, c.tarno);
    EXPECT_EQ(r.platform, "linux");
    EXPECT_EQ(r.session_type, c.session_type);
    EXPECT_EQ(r.tier, c.tier);
    EXPECT_EQ(statuses(r), c.statuses);
    for (const CapabilityStatus* s : every_status(r)) {
      // Degraded counts as available: the flag is false for kStatusUnavailable alone, so a Wayland
      // session with D letters must still report those four as available.
      EXPECT_EQ(s->available, s->status != kStatusUnavailable);
      EXPECT_TRUE(s->tested);
      EXPECT_FALSE(s->detail.empty());
    }
    // The loop below indexes r.guidance by the expected count, so a shorter list would be read
    // past its end. ASSERT leaves the whole test at that point, and the cases after it do not run.
    ASSERT_EQ(r.guidance.size(), c.guidance.size());
    for (std::size_t i = 0; i < c.guidance.size(); ++i) {
      // Looks for a few words inside the line, so the wording around them may change. The position
      // still counts: line i must hold the words of entry i.
      EXPECT_NE(r.guidance[i].find(c.guidance[i]), std::string::npos) << r.guidance[i];
    }
  }
}

// A desktop name that was never set must come out as no value, not as an empty string.
TEST(CapabilityReportTest, TheDesktopIsReportedAsTheSessionNamesIt) {
  DesktopFacts d = x11_desktop();
  d.desktop = "XFCE";
  EXPECT_EQ(capability_report(d, kRunning).desktop, "XFCE");
  EXPECT_EQ(capability_report(x11_desktop(), kRunning).desktop, std::nullopt);
}

// The services hold the addresses of fakes that belong to the fixture. A test can therefore change
// a fake between two calls, and the next reply works with the changed one.
class CapabilityCommandsTest : public testing::BridgeFixture {
 protected:
  void SetUp() override {
    register_capability_commands(registry);
    services.desktop_probe = &probe;
    services.start_at_login = &autostart;
  }
  fake::FakeDesktopProbe probe;
  fake::FakeStartAtLogin autostart;
};

// Asks the same command twice with a different probe answer in between. A report kept from the
// first call would still show the tray as available and fail the second half.
TEST_F(CapabilityCommandsTest, TheReportFollowsTheDesktopAtEachCall) {
  probe.set(x11_desktop());
  auto r = nlohmann::json::parse(testing::json_of(reply_json("platform_capabilities")));
  EXPECT_EQ(r["tray"]["status"], "available");
  // No summon grab in this fixture, and no endpoint.
  EXPECT_EQ(r["globalHotkey"]["status"], "unavailable");
  EXPECT_EQ(r["cliFallback"]["status"], "unavailable");

  DesktopFacts later = x11_desktop();
  later.status_notifier_watcher = false;
  probe.set(later);
  r = nlohmann::json::parse(testing::json_of(reply_json("platform_capabilities")));
  EXPECT_EQ(r["tray"]["status"], "unavailable");
}

TEST_F(CapabilityCommandsTest, TheCliFallbackIsAvailableWhileTheEndpointListens) {
  // mkdtemp replaces the six X characters in place, so this has to be a writable array. After the
  // call it holds the real folder path.
  char name[] = "/tmp/tarno-endpoint-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  // Set before the endpoint starts, because the profile folder is found through HOME. What the
  // endpoint writes then lands in the temporary folder and not in the profile of whoever runs the
  // test.
  const testing_support::ScopedEnv home("HOME", std::string(name));
  // Goes through the bridge at each call, so the three checks below see the endpoint as it is
  // before the start, while it listens and after close().
  const auto status = [this] {
    const auto r = nlohmann::json::parse(testing::json_of(reply_json("platform_capabilities")));
    return r["cliFallback"]["status"].get<std::string>();
  };
  EXPECT_EQ(status(), "unavailable");
  auto endpoint = start_cli_endpoint(std::make_shared<CliContext>(CliContext{services, {}}));
  ASSERT_TRUE(endpoint) << endpoint.error();
  EXPECT_EQ(status(), "available");
  endpoint.value()->close();
  EXPECT_EQ(status(), "unavailable");
  // With an error code, remove_all does not throw, so a folder that cannot be removed does not
  // fail the test.
  std::error_code ec;
  fs::remove_all(name, ec);
}

// A service that fails is answered with false and not with an error. When the change itself fails,
// the state is not asked afterwards, hence 0 checks. When the change works, the answer comes from
// one check, and if that check fails the answer is false again.
TEST_F(CapabilityCommandsTest, SetAutostartAnswersWhetherItIsOnAndNeverFails) {
  struct Case {
    const char* what;
    bool enabled;
    bool fail_enable, fail_disable, fail_check;
    const char* answer;
    int checks;  // times the state was asked after the change
  };
  const Case cases[] = {
      {"turned on", true, false, false, false, "true", 1},
      {"turned off", false, false, false, false, "false", 1},
      {"turning on failed", true, true, false, false, "false", 0},
      {"turning off failed", false, false, true, false, "false", 0},
      {"the check afterwards failed", true, false, false, true, "false", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from the opposite state. For "turned on" the fake begins as off, so the answer "true"
    // can only come from the change having been made.
    autostart.enabled = !c.enabled;
    autostart.fail_enable = c.fail_enable;
    autostart.fail_disable = c.fail_disable;
    autostart.fail_check = c.fail_check;
    // The fake lives as long as the test, so without the reset its count would add up over the
    // cases.
    autostart.checks = 0;
    const std::string args = std::string(R"({"enabled":)") + (c.enabled ? "true" : "false") + "}";
    EXPECT_EQ(testing::json_of(reply_json("set_autostart", args)), c.answer);
    EXPECT_EQ(autostart.checks, c.checks);
  }
  // A call without the required key is still an error. Only failures of the service are turned
  // into false.
  EXPECT_EQ(testing::error_of(reply_json("set_autostart", "{}")),
            "invalid args `enabled` for command `set_autostart`: command set_autostart missing "
            "required key enabled");
}

TEST_F(CapabilityCommandsTest, GetAutostartReadsAFailureAsOff) {
  autostart.enabled = true;
  EXPECT_EQ(testing::json_of(reply_json("get_autostart")), "true");
  autostart.fail_check = true;
  EXPECT_EQ(testing::json_of(reply_json("get_autostart")), "false");
  // No service at all is treated like a failing one: both commands answer false, even when asked
  // to turn it on.
  services.start_at_login = nullptr;
  EXPECT_EQ(testing::json_of(reply_json("get_autostart")), "false");
  EXPECT_EQ(testing::json_of(reply_json("set_autostart", R"({"enabled":true})")), "false");
}

// Quotes keep the spaces of a path together, and a backslash inside them keeps the next quote as a
// character. After env, assignments and options are passed over; -u also takes the following word,
// so in "env GDK_BACKEND=x11 -u LANG editor %F" the program is editor and not LANG. If nothing
// follows the assignments, the result is empty.
TEST(InstalledAppListTest, ExecProgramUndoesQuotingAndSkipsEnv) {
  const std::pair<const char*, const char*> cases[] = {
      {"firefox %u", "firefox"},
      {"  /usr/bin/gimp-2.10 %U", "/usr/bin/gimp-2.10"},
      {R"("/opt/My App/app" --new-window)", "/opt/My App/app"},
      {R"("/opt/odd \"name\"/run")", R"(/opt/odd "name"/run)"},
      {"env GDK_BACKEND=x11 -u LANG editor %F", "editor"},
      {"/usr/bin/env FOO=1 /opt/tool/bin/tool", "/opt/tool/bin/tool"},
      {"env FOO=1", ""},
      {"", ""},
  };
  for (const auto& [exec, program] : cases) EXPECT_EQ(exec_program(exec), program) << exec;
}

// Builds a program lib/firefox-esr and a link bin/firefox to it, so that the name in the command
// differs from the name of the file that runs.
class InstalledAppFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/tarno-apps-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder = name;
    fs::create_directories(folder / "lib");
    fs::create_directories(folder / "bin");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before its permissions change.
    std::ofstream(folder / "lib" / "firefox-esr") << "#!/bin/sh\n";
    // Gives the owner the execute bit, which a file created through ofstream does not have.
    fs::permissions(folder / "lib" / "firefox-esr", fs::perms::owner_all);
    fs::create_symlink(folder / "lib" / "firefox-esr", folder / "bin" / "firefox");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  fs::path folder;
};

// A bare "firefox" is looked up in the given search path, found as bin/firefox and followed
// through the link to lib/firefox-esr, whose file name is the identifier. With the full path in
// `exec` the search is not needed and the result is the same.
TEST_F(InstalledAppFolderTest, TheIdentifierIsTheProgramTheProcessReallyRuns) {
  const std::string path = (folder / "bin").string();
  InstalledApp app{"firefox.desktop", "Firefox", "", "firefox %u", "", ""};
  EXPECT_EQ(program_identifier(app, path), "firefox-esr");
  app.exec = (folder / "bin" / "firefox").string() + " %u";
  EXPECT_EQ(program_identifier(app, path), "firefox-esr");
  // TryExec names the program when there is one; a program that is not there keeps its name.
  app.try_exec = "/nowhere/firefox-bin";
  EXPECT_EQ(program_identifier(app, path), "firefox-bin");
  // Replaces the whole entry, so the try_exec set above no longer takes part. A name that the
  // search path does not hold is kept as it is, without its arguments.
  app = {"x.desktop", "X", "", "not-on-path --flag", "", ""};
  EXPECT_EQ(program_identifier(app, path), "not-on-path");
}

// Of the seven entries the hidden one, the one without a name and the one without a command drop
// out. "atom %F" and "/usr/local/bin/atom" share both name and identifier and become one.
// "atom-beta" has the same name but its own identifier, so it stays and sorts after "atom". Three
// entries are left.
TEST(InstalledAppListTest, ShownNamedEntriesSortedOnce) {
  InstalledApp hidden{"h.desktop", "Handler", "", "handler %u", "", ""};
  hidden.shown = false;
  const std::vector<InstalledApp> apps = {
      {"z.desktop", "Zed", "", "zed", "", ""},
      {"a.desktop", "Atom", "", "atom %F", "", ""},
      {"a2.desktop", "Atom", "", "/usr/local/bin/atom", "", ""},
      {"b.desktop", "Atom", "", "atom-beta", "", ""},
      hidden,
      {"n.desktop", "", "", "nameless", "", ""},
      {"e.desktop", "Empty", "", "", "", ""},
  };
  nlohmann::json listed = nlohmann::json::array();
  for (const auto& entry : installed_app_list(apps, "/nowhere")) {
    listed.push_back({entry.name, entry.identifier});
  }
  EXPECT_EQ(listed,
            nlohmann::json::parse(R"([["Atom","atom"],["Atom","atom-beta"],["Zed","zed"]])"));
}

// The desktop's list, or a failure to read it.
class ListedApps final : public InstalledApps {
 public:
  // Set directly by the test. `throws` makes list() fail with an exception, which the command has
  // to turn into an empty list.
  std::vector<InstalledApp> apps;
  bool throws = false;
  std::vector<InstalledApp> list() override {
    if (throws) throw std::runtime_error("no entries");
    return apps;
  }
  std::optional<std::vector<std::uint8_t>> icon_png(const std::string&, int) override {
    return std::nullopt;
  }
};

// The reply carries just the name and the identifier of an entry, not its desktop file or command.
// A list that throws and a missing service both give "[]", so the caller cannot tell them from a
// desktop without applications.
TEST_F(CapabilityCommandsTest, InstalledAppsAnswersTheListOrAnEmptyOne) {
  ListedApps apps;
  apps.apps = {{"kp.desktop", "KeePassXC", "", "/nowhere/keepassxc %f", "", "keepassxc"}};
  services.installed_apps = &apps;
  EXPECT_EQ(testing::json_of(reply_json("installed_apps")),
            R"([{"name":"KeePassXC","identifier":"keepassxc"}])");
  apps.throws = true;
  EXPECT_EQ(testing::json_of(reply_json("installed_apps")), "[]");
  services.installed_apps = nullptr;
  EXPECT_EQ(testing::json_of(reply_json("installed_apps")), "[]");
}

}  // namespace
}  // namespace tarno
