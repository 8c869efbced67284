// The desktop entry, the file managers' entries, the uninstall clean-up and the small commands of
// desktop integration, against real files in a temporary folder.
#include "os_integration/desktop_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <thread>
#include <vector>

#include "bridge_test_support.h"
#include "clipboard/image.h"
#include "os_integration/notifications.h"
#include "os_integration/os_integration_commands.h"
#include "os_integration/os_integration_state.h"
#include "os_integration/shell_odds.h"
#include "platform/fake/fake_notifier.h"
#include "tray/pictures.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;

// Compares generated desktop texts with expected strings, and runs the writers and the clean-up on
// real files below a fresh temporary folder. The folders are handed in through DesktopPlaces or as
// plain paths, so each test decides where files land and reads them back from there. The
// notification tests instead send raw JSON arguments through the bridge fixture to the registered
// commands, and a fake notifier records what would have been shown. A click on that fake travels
// the other way: it becomes a task for the main queue, which must be run before the link is among
// the pending activations.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/tarno-desktop-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() {
    // The overload that takes an error code reports failure without throwing; an exception leaving
    // a destructor would end the whole test run.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

TEST(DesktopEntryTest, EntryListsTheFourActionsInOrder) {
  const std::string text = desktop_entry_text("/opt/tarno/tarno");
  EXPECT_NE(text.find("Exec=/opt/tarno/tarno %u\n"), std::string::npos);
  EXPECT_NE(text.find("MimeType=x-scheme-handler/tarno;\n"), std::string::npos);
  EXPECT_NE(text.find("Actions=search;latest;pause;snippets;\n"), std::string::npos);
  // Each search starts where the previous group was found, so a group that stands earlier than its
  // predecessor counts as missing. That is what checks the order.
  std::size_t at = 0;
  // Only the first element spells out std::pair: the list's element type is deduced from it, and
  // the braced elements after it convert to that type.
  for (const auto& [name, link] : {std::pair{"Search clips", "tarno://search"},
                                   {"Latest clip", "tarno://latest"},
                                   {"Pause capture", "tarno://action/pause"},
                                   {"Snippets", "tarno://snippets"}}) {
    const std::string group = std::string("Name=") + name + "\nExec=/opt/tarno/tarno " + link;
    const auto found = text.find(group, at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found;
  }
}

// Traced for one path: $ becomes \$ by the quoting rule and then \\$ as a string value, a single
// backslash ends up as four, and % is doubled so that it is not read as a field code like the %u
// at the end.
TEST(DesktopEntryTest, ExecQuotesTheExecutablePath) {
  // Reserved characters are escaped for the Exec rules and again as a string value.
  EXPECT_NE(
      desktop_entry_text("/a b/$x\"`%\\t").find("Exec=\"/a b/\\\\$x\\\\\"\\\\`%%\\\\\\\\t\" %u"),
      std::string::npos);
  // Inside single quotes the shell has no escape, so the apostrophe closes the quotes, stands
  // alone as \' and opens them again.
  const std::string script = nautilus_script_text("/it's/tarno", "hash");
  EXPECT_NE(script.find("'/it'\\''s/tarno' --explorer-action hash \"$p\""), std::string::npos);
}

TEST(DesktopEntryTest, FilesAreWrittenOnceAndRemovedByTheCleanUp) {
  TempDir home;
  // Neither folder exists yet, so the first write has to create the whole path down to each file.
  const DesktopPlaces places{home.path / "data", home.path / "config"};
  ASSERT_TRUE(write_desktop_files(places, "/usr/bin/tarno"));
  EXPECT_EQ(read(places.desktop_entry()), desktop_entry_text("/usr/bin/tarno"));
  EXPECT_NE(read(places.dolphin_service_menu())
                .find("Actions=save;save-collection;path;relative;hash;content;"),
            std::string::npos);
  std::size_t scripts = 0;
  for (const auto& entry : fs::directory_iterator(places.nautilus_scripts())) {
    EXPECT_TRUE((entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none);
    ++scripts;
  }
  // The count covers whatever lies in the folder, so a leftover temporary file would fail it as
  // well as a missing script. Six matches the six actions of the Dolphin menu above.
  EXPECT_EQ(scripts, 6u);
  EXPECT_EQ(read(places.nautilus_scripts() / "Copy SHA-256 hash"),
            nautilus_script_text("/usr/bin/tarno", "hash"));

  // Unchanged text is not written again.
  struct stat before {};
  ::stat(places.desktop_entry().c_str(), &before);
  ASSERT_TRUE(write_desktop_files(places, "/usr/bin/tarno"));
  struct stat after {};
  ::stat(places.desktop_entry().c_str(), &after);
  // Renaming a new file over the old one would bring a new inode, so equal numbers show that the
  // entry was not replaced.
  EXPECT_EQ(before.st_ino, after.st_ino);
  // A moved executable changes the text, and this time the same call has to write.
  ASSERT_TRUE(write_desktop_files(places, "/opt/tarno"));
  EXPECT_EQ(read(places.desktop_entry()), desktop_entry_text("/opt/tarno"));

  // An output stream creates a file but not its folder, so the folder must be there first.
  fs::create_directories(places.autostart_entry().parent_path());
  // The unnamed stream closes at the end of the statement, so the text is in the file before the
  // clean-up reads it.
  std::ofstream(places.autostart_entry()) << "[Desktop Entry]\n";
  std::ofstream(places.config_home / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/tarno=com.tarno.desktop.desktop\n"
         "text/plain=editor.desktop\n";
  std::ofstream(places.nautilus_scripts() / "Mine") << "#!/bin/sh\n";

  uninstall_cleanup(places);
  EXPECT_FALSE(fs::exists(places.desktop_entry()));
  EXPECT_FALSE(fs::exists(places.autostart_entry()));
  EXPECT_FALSE(fs::exists(places.dolphin_service_menu()));
  // Only the association naming our entry goes; the section heading and the other line keep their
  // exact bytes.
  EXPECT_EQ(read(places.config_home / "mimeapps.list"),
            "[Default Applications]\ntext/plain=editor.desktop\n");
  // A script of the user's own in our folder stays, and so does the folder.
  EXPECT_TRUE(fs::exists(places.nautilus_scripts() / "Mine"));
  EXPECT_FALSE(fs::exists(places.nautilus_scripts() / "Copy path"));
  // A second clean-up finds nothing and still ends normally.
  uninstall_cleanup(places);
}

TEST(DesktopEntryTest, TheIconIsInstalledAtEachSizeWhenMissingOrChangedAndRemovedByTheCleanUp) {
  TempDir home;
  const DesktopPlaces places{home.path / "data", home.path / "config"};
  const fs::path hicolor = places.data_home / "icons" / "hicolor";
  EXPECT_EQ(places.application_icon(48), hicolor / "48x48" / "apps" / "com.tarno.desktop.png");
  // The drawing function is passed in, which lets a later step replace it with one that fails for
  // a single size.
  ASSERT_TRUE(write_application_icons(places, application_mark_png));
  std::map<int, ino_t> inode;
  for (const int side : kApplicationIconSizes) {
    const std::string bytes = read(places.application_icon(side));
    ASSERT_TRUE(bytes.starts_with("\x89PNG\r\n\x1a\n")) << side;
    const auto image =
        decode_image(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(image) << side;
    EXPECT_EQ(image->width, static_cast<std::uint32_t>(side));
    EXPECT_EQ(image->height, static_cast<std::uint32_t>(side));
    // PNG loses nothing, so decoding the file must give back exactly the pixels that were drawn
    // for this size.
    EXPECT_EQ(image->rgba, draw_application_mark(side)) << side;
    struct stat info {};
    ASSERT_EQ(::stat(places.application_icon(side).c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries. Other users need read
    // permission, which a temporary file made by mkstemp would not give.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    inode[side] = info.st_ino;
  }

  // Unchanged icons stay as they are; a missing one and a damaged one are written again.
  fs::remove(places.application_icon(48));
  std::ofstream(places.application_icon(128), std::ios::trunc) << "not a picture";
  ASSERT_TRUE(write_application_icons(places, application_mark_png));
  for (const int side : kApplicationIconSizes) {
    const std::string bytes = read(places.application_icon(side));
    const auto expected = application_mark_png(side);
    ASSERT_TRUE(expected);
    EXPECT_EQ(bytes, std::string(expected->begin(), expected->end())) << side;
  }
  struct stat kept {};
  ::stat(places.application_icon(256).c_str(), &kept);
  // The 256 icon was neither removed nor damaged, so the second call must have left the very same
  // file in place.
  EXPECT_EQ(kept.st_ino, inode[256]);
  // Every size is tried even when one cannot be drawn, and the failure is answered.
  fs::remove(places.application_icon(256));
  // The drawing fails for 128 only: the call answers false, yet the removed 256 icon must be back.
  EXPECT_FALSE(write_application_icons(
      places, [](int side) { return side == 128 ? std::nullopt : application_mark_png(side); }));
  EXPECT_TRUE(fs::exists(places.application_icon(256)));
  // No temporary file is left beside an icon.
  for (const auto& entry : fs::recursive_directory_iterator(hicolor)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }

  // Another application's icon keeps its folder; the folders only ours were in go.
  std::ofstream(hicolor / "48x48" / "apps" / "other.png") << "png";
  uninstall_cleanup(places);
  for (const int side : kApplicationIconSizes) {
    EXPECT_FALSE(fs::exists(places.application_icon(side))) << side;
  }
  // The 48x48 folder still holds a foreign file and has to stay, while the two folders checked
  // next are empty once our icons are gone.
  EXPECT_TRUE(fs::exists(hicolor / "48x48" / "apps" / "other.png"));
  EXPECT_FALSE(fs::exists(hicolor / "128x128"));
  EXPECT_FALSE(fs::exists(hicolor / "256x256"));
}

TEST(DesktopEntryTest, SchemeAssociationRemovalKeepsOtherHandlers) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A line with no handler left disappears entirely, while a shared line loses only our entry. The
  // key must match in full, so tarnox is untouched. The last input has no final newline, and the
  // line break before the removed line goes with it.
  const Case cases[] = {
      {"x-scheme-handler/tarno=com.tarno.desktop.desktop\n", ""},
      {"x-scheme-handler/tarno=other.desktop;com.tarno.desktop.desktop;\n",
       "x-scheme-handler/tarno=other.desktop;\n"},
      {"x-scheme-handler/tarnox=com.tarno.desktop.desktop\n",
       "x-scheme-handler/tarnox=com.tarno.desktop.desktop\n"},
      {"[Added Associations]\nx-scheme-handler/tarno=com.tarno.desktop.desktop;",
       "[Added Associations]"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_scheme_association(c.in), c.out) << c.in;
}

TEST(ShellOddsTest, ComputerName) {
  using O = std::optional<std::string>;
  struct Case {
    O variable;
    O host;
    O expected;
  };
  // A variable that is set decides alone, even when it is blank or, like the byte FF, not valid
  // UTF-8; the host name counts only when the variable is unset. Surrounding blanks are cut, so "
  // pc1 " gives "pc1".
  const Case cases[] = {
      {"  ", "host", std::nullopt},  // set but blank: nothing, not the host name
      {" pc1 ", "host", "pc1"},
      {std::nullopt, "host", "host"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"\xFF", "host", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(computer_name_from(c.variable, c.host), c.expected) << c.variable.value_or("(unset)");
  }
}

TEST(ShellOddsTest, PathCompareKey) {
  // Keys are equal when paths differ only in letter case, slash direction or surrounding blanks.
  // The next check shows that lower-casing reaches beyond ASCII.
  EXPECT_EQ(path_compare_key("C:/Program Files/Tarno/TARNO.EXE "),
            path_compare_key("c:\\program files\\tarno\\tarno.exe"));
  EXPECT_EQ(path_compare_key(" /Ünïcode/ÄÖ"), "\\ünïcode\\äö");
}

TEST(ShellOddsTest, IntentInboxDeletesOnlyBareJsonNames) {
  TempDir dir;
  const fs::path inbox = dir.path / "intent-inbox";
  fs::create_directories(inbox);
  for (const char* name : {"a.json", "b.txt", "json", ".json"}) std::ofstream(inbox / name) << "{}";
  // This file really exists, so the false expected for ../outside.json comes from refusing the
  // name and not from finding nothing.
  std::ofstream(dir.path / "outside.json") << "{}";
  struct Case {
    std::string file;
    bool deleted;
  };
  // The order matters: a.json is deleted the first time and answers false the second, because the
  // answer tells whether a file was removed by this call.
  const Case cases[] = {
      {"../outside.json", false}, {"sub/a.json", false}, {"b.txt", false},  {"json", false},
      {"missing.json", false},    {"a.json", true},      {"a.json", false}, {".json", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(acknowledge_intent_request(inbox, c.file), c.deleted) << c.file;
  EXPECT_TRUE(fs::exists(dir.path / "outside.json"));
  EXPECT_TRUE(fs::exists(inbox / "b.txt"));
}

TEST(ShellOddsTest, NetworkSettingsStartTheFirstProgramPresent) {
  // Each fake program writes its name and arguments to one record file when it runs.
  struct Case {
    std::vector<std::string> runnable;
    std::vector<std::string> not_executable;
    std::string ran;  // empty: nothing starts
  };
  // The preference runs from gnome-control-center through systemsettings to nm-connection-editor,
  // however the case lists them. A file without the execute bit is passed over, so the third case
  // falls through to the last choice.
  const Case cases[] = {
      {{}, {}, ""},
      {{}, {"gnome-control-center"}, ""},
      {{"nm-connection-editor"}, {"gnome-control-center"}, "nm-connection-editor"},
      {{"systemsettings", "nm-connection-editor"}, {}, "systemsettings kcm_networkmanagement"},
      {{"nm-connection-editor", "systemsettings", "gnome-control-center"},
       {},
       "gnome-control-center network"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path record = dir.path / "ran";
    for (const auto& name : c.not_executable) std::ofstream(dir.path / name) << "#!/bin/sh\n";
    for (const auto& name : c.runnable) {
      // The script strips the folder from its own name and adds a space and the arguments only if
      // there are some. It writes to a .tmp file and renames it, so the record never appears
      // half-written to the loop that merely checks for its existence.
      std::ofstream(dir.path / name)
          << "#!/bin/sh\nprintf '%s' \"${0##*/}${*:+ $*}\" > '" << record.string()
          << ".tmp' && mv '" << record.string() << ".tmp' '" << record.string() << "'\n";
      // The stream has closed by now; Linux refuses to execute a file that is still open for
      // writing.
      fs::permissions(dir.path / name, fs::perms::owner_all);
    }
    EXPECT_EQ(open_network_settings(dir.path.string()), !c.ran.empty()) << c.ran;
    if (c.ran.empty()) continue;
    // The program is not waited for: its record appears when it has run.
    for (int i = 0; i < 3000 && !fs::exists(record); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(read(record), c.ran);
  }
}

class NotificationCommandTest : public testing::BridgeFixture {
 protected:
  void SetUp() override {
    register_os_integration_commands(registry);
    // The fixture owns the fake and the services point to it, so the tests can inspect and steer
    // the same notifier that the commands use.
    services.notifier = &notifier;
    connect_notification_links(services);
  }
  fake::FakeNotifier notifier;
};

TEST_F(NotificationCommandTest, FixedTextsWhateverTheCallerSends) {
  EXPECT_EQ(testing::json_of(
                reply_json("show_notification", R"({"kind":"fileOffer","title":"","body":""})")),
            "true");
  // The caller's title and body must not reach the screen: the kind alone selects the text, so
  // clipboard content cannot end up in a notification.
  EXPECT_EQ(testing::json_of(
                reply_json("show_notification",
                           R"({"kind":"syncError","title":"secret clip","body":"my password"})")),
            "true");
  const auto shown = notifier.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, "Files from your device");
  ASSERT_EQ(shown[0].buttons.size(), 2u);
  EXPECT_EQ(shown[0].buttons[0].label, "Review");
  EXPECT_EQ(shown[0].buttons[1].label, "Settings");
  EXPECT_EQ(shown[0].default_link, "tarno://transfers");
  EXPECT_EQ(shown[1].title, "Tarno sync needs attention");
  EXPECT_EQ(shown[1].body, "Some changes have not synced yet. No clipboard content is shown here.");
  EXPECT_EQ(shown[1].desktop_entry, "com.tarno.desktop");
}

TEST_F(NotificationCommandTest, BadArgumentsShowNothing) {
  struct Case {
    std::string args;
    std::string error;
  };
  // Kinds are case-sensitive, and a title or body is required even though its text is not used.
  const Case cases[] = {
      {R"({"kind":"SyncError","title":"","body":""})",
       "invalid args `kind` for command `show_notification`: unknown variant `SyncError`, "
       "expected one of `syncError`, `pairingRequest`, `fileOffer`, `filesReceived`"},
      {R"({"kind":"syncError","title":""})",
       "invalid args `body` for command `show_notification`: command show_notification missing "
       "required key body"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::error_of(reply_json("show_notification", c.args)), c.error);
  }
  EXPECT_TRUE(notifier.shown().empty());
  // A notifier that fails is answered with a plain false, not with a command error like the bad
  // arguments above.
  notifier.set_result(NotifyResult::Failed);
  EXPECT_EQ(testing::json_of(reply_json("show_notification",
                                        R"({"kind":"pairingRequest","title":"","body":""})")),
            "false");
}

TEST_F(NotificationCommandTest, AClickedLinkIsQueuedAsALaunchArgument) {
  (void)reply_json("show_notification", R"({"kind":"filesReceived","title":"","body":""})");
  notifier.click("tarno://transfers");
  // The click has only queued a task; running exactly one is what moves the link into the pending
  // activations.
  EXPECT_EQ(main.run_pending(), 1u);
  EXPECT_EQ(state.os_integration->pending_activations.get(),
            std::vector<std::string>{"tarno://transfers"});
  // The event is checked by name; the link itself waits in the pending activations. With no event,
  // at(0) throws and the test fails.
  EXPECT_EQ(events.take().at(0).event, "activation://pending");
}

TEST_F(NotificationCommandTest, FixedAnswersOfThisPlatform) {
  EXPECT_EQ(testing::json_of(reply_json("map_snapshots_available")), "false");
  EXPECT_EQ(testing::json_of(reply_json("list_mac_intent_requests")), "[]");
  EXPECT_EQ(testing::json_of(reply_json("snapshot_address",
                                        R"({"address":"x","width":1,"height":2,"dark":true})")),
            "null");
  // The fixed null does not skip the argument check: a call without width is still refused.
  EXPECT_EQ(testing::error_of(reply_json("snapshot_address", R"({"address":"x"})")),
            "invalid args `width` for command `snapshot_address`: command snapshot_address "
            "missing required key width");
}

}  // namespace
}  // namespace tarno
