// The tray icon and its menu over the fake tray: the entries as built, the picture following
// capture, the paste stack and the taskbar colour, the tooltip, the hotkey hints and what the
// entries and clicks do.
#include "tray/tray.h"

#include <stdlib.h>

#include <filesystem>
#include <set>

#include "app/area_states.h"
#include "bridge/events.h"
#include "bridge_test_support.h"
#include "capture/capture_commands.h"
#include "capture/capture_state.h"
#include "hotkeys/hotkeys.h"
#include "paste_stack/paste_stack.h"
#include "paste_stack/paste_stack_state.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_tray.h"
#include "support/scoped_env.h"
#include "tray/pictures.h"
#include "tray/tray_state.h"
#include "windows/windows.h"

namespace tarno {
namespace {

using fake::RecordedEvent;
using Kind = TrayMenuEntry::Kind;

// The picture is taken by value, so recolouring changes only this copy. The result is a plain byte
// vector because that is what the recorded tray spec and the fake's current picture are compared
// with.
std::vector<std::uint8_t> bytes_of(TrayPicture p, bool light = false) {
  if (light) recolour_for_light_taskbar(p);
  return {p.rgba.begin(), p.rgba.end()};
}

std::string temporary_home() {
  // mkdtemp overwrites the six X characters in place, so the name has to be a writable array and
  // not a pointer to a literal. The return builds a std::string from it before the array goes out
  // of scope.
  char name[] = "/tmp/tarno-tray-XXXXXX";
  return ::mkdtemp(name) ? name : "/tmp";
}

class TrayTest : public testing::BridgeFixture {
 protected:
  // The pause file goes to a home of the test's own.
  const std::string home = temporary_home();
  // Members are initialised in the order they are declared. Both environment guards read home, so
  // it has to stay above them.
  testing_support::ScopedEnv home_env{"HOME", home};
  testing_support::ScopedEnv data_env{"XDG_DATA_HOME", home + "/share"};
  fake::FakeTray tray;
  fake::FakeHotkeys hotkeys;
  std::vector<std::string> opened;
  int strip_shown = 0;
  std::vector<bool> stack_pauses;
  // What the paste_stack_paused hook answers: empty stands for no run, otherwise the value is the
  // pause flag of the run.
  std::optional<bool> run_paused;
  TrayHooks hooks;

  // Flags and tables that outlive a single test are reset first, so no test starts from another's
  // taskbar colour or bound shortcuts. The tray itself is not built here: tests first set up the
  // fake's colour, its failure or the held shortcuts, and then call build().
  void SetUp() override {
    reset_tray_flags_for_tests();
    reset_presented_table_for_tests();
    services.tray = &tray;
    services.hotkeys = &hotkeys;
    connect_tray_notice(state, &services);
    register_tray_commands(registry);
    register_hotkey_commands(registry);
    register_capture_commands(registry);
    // The hooks only record what they were asked to do. They capture this, so they may be called
    // only while the fixture is alive.
    hooks.open_url = [this](const std::string& url) { opened.push_back(url); };
    hooks.show_paste_strip = [this] { ++strip_shown; };
    hooks.pause_paste_stack = [this](bool paused) { stack_pauses.push_back(paused); };
    hooks.paste_stack_paused = [this] { return run_paused; };
    hooks.version = "0.6.0";
  }

  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    BridgeFixture::TearDown();
  }

  // ASSERT_TRUE returns from this helper alone, so a failed build is reported but the calling test
  // still runs on.
  void build() { ASSERT_TRUE(build_tray(services, hooks).ok()); }

  // Returns a copy of the entry as it is now, so it has to be asked again after each change. An
  // unknown id gives a default entry instead of dereferencing an empty optional.
  TrayMenuEntry field(const std::string& id) { return tray.entry(id).value_or(TrayMenuEntry{}); }

  // Looks up by handle because the submenu entries have an empty id. "(none)" keeps a missing
  // entry apart from one with an empty label, such as a separator.
  std::string label_of(TrayItemHandle handle) {
    const auto e = tray.entry(handle);
    return e ? e->label : "(none)";
  }

  std::string label(const std::string& id) {
    const auto e = tray.entry(id);
    return e ? e->label : "(none)";
  }

  // Writes the progress straight into the shared state instead of going through
  // publish_paste_stack_progress, so the test calls refresh_tray_menu itself and can count the
  // redraws. The total is one above the remaining count: 100 remaining gives a total of 101 with
  // index 1.
  void set_stack(bool active, std::size_t remaining, bool paused = false) {
    PasteStackProgress p;
    p.active = active;
    p.remaining = remaining;
    p.total = remaining + 1;
    p.current_index = 1;
    p.paused = paused;
    state.paste_stack->published_progress.set(p);
  }

  void pause_capture(bool paused) {
    set_capture_paused(state, clock, paused, std::nullopt, std::nullopt);
  }
};

// Compares the whole spec handed to the fake at creation, before any refresh. Fixed positions are
// used further down (1, 4, 5 and 9), so a new entry in the table moves those as well.
TEST_F(TrayTest, TheMenuHasItsSixteenEntriesInOrder) {
  build();
  const TrayIconSpec spec = tray.spec();
  EXPECT_EQ(spec.id, "main");
  EXPECT_EQ(spec.tooltip, "Tarno");
  EXPECT_EQ(spec.width, 36);
  EXPECT_TRUE(spec.template_image);
  EXPECT_EQ(spec.picture, bytes_of(draw_tray_icon()));
  struct Row {
    Kind kind;
    const char* id;
    const char* label;
    std::optional<std::string> accelerator;
  };
  const Row rows[] = {
      {Kind::Item, "new_clip", "New Clip…", std::nullopt},
      {Kind::Item, "open_main", "Open Tarno…", std::nullopt},
      {Kind::Item, "search", "Search Clips…", std::nullopt},
      {Kind::Item, "paste_strip", "Paste Strip", std::nullopt},
      {Kind::Submenu, "", "Paste Stack", std::nullopt},
      {Kind::Submenu, "", "Recent Clips", std::nullopt},
      {Kind::Separator, "", "", std::nullopt},
      {Kind::Item, "toggle_pause", "Pause Capture", std::nullopt},
      {Kind::Item, "check_for_updates", "Check for Updates…", std::nullopt},
      {Kind::Item, "open_settings", "Settings…", "CmdOrCtrl+,"},
      {Kind::Separator, "", "", std::nullopt},
      {Kind::Item, "feedback", "Send Feedback to Tarno…", std::nullopt},
      {Kind::Separator, "", "", std::nullopt},
      {Kind::About, "", "About Tarno", std::nullopt},
      {Kind::Separator, "", "", std::nullopt},
      {Kind::Item, "quit", "Quit Tarno", "CmdOrCtrl+Q"},
  };
  // The size is asserted before the loop because each row is used to index the menu; a shorter
  // menu would otherwise be read past its end.
  ASSERT_EQ(spec.menu.size(), std::size(rows));
  std::set<TrayItemHandle> handles;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const TrayMenuEntry& e = spec.menu[i];
    EXPECT_EQ(e.kind, rows[i].kind) << i;
    EXPECT_EQ(e.id, rows[i].id) << i;
    EXPECT_EQ(e.label, rows[i].label) << i;
    EXPECT_EQ(e.accelerator, rows[i].accelerator) << i;
    // The enabled flag of a separator is left open; every other kind has to start enabled.
    if (e.kind != Kind::Separator) {
      EXPECT_TRUE(e.enabled) << i;
    }
    // insert() reports false in second when the handle is already in the set, which is how a
    // duplicate shows. Handles must be unique because later changes and lookups go by them.
    EXPECT_TRUE(handles.insert(e.handle).second) << "handle used twice at " << i;
  }
  // Position 1 is open_main and position 9 is open_settings. The first shares the tray's own
  // picture, the second has the gear.
  EXPECT_EQ(spec.menu[1].picture, bytes_of(draw_tray_icon()));
  EXPECT_EQ(spec.menu[9].picture, bytes_of(draw_settings_icon()));
  // The About box names the application with its version and shows its icon.
  EXPECT_EQ(spec.about.name, "Tarno");
  EXPECT_EQ(spec.about.version, "0.6.0");
  EXPECT_EQ(spec.about.icon_side, kAboutIconSide);
  EXPECT_EQ(spec.about.icon, draw_application_mark(kAboutIconSide));

  const auto& stack = spec.menu[4].children;
  ASSERT_EQ(stack.size(), 6u);
  const std::pair<const char*, const char*> stack_rows[] = {
      {"stack_open", "Open Paste Stack…"}, {"", ""},
      {"stack_repeat", "Repeat Previous"}, {"stack_skip", "Skip Current"},
      {"stack_toggle_pause", "Pause"},     {"stack_stop", "Stop"}};
  for (std::size_t i = 0; i < stack.size(); ++i) {
    EXPECT_EQ(stack[i].id, stack_rows[i].first);
    EXPECT_EQ(stack[i].label, stack_rows[i].second);
    if (stack[i].kind == Kind::Item) {
      // With no run only stack_open, at index 0, can be used. Repeat, skip, pause and stop wait
      // for an active stack.
      EXPECT_EQ(stack[i].enabled, i == 0) << stack[i].id;
    }
  }
  EXPECT_EQ(stack[1].kind, Kind::Separator);

  const auto& recent = spec.menu[5].children;
  ASSERT_EQ(recent.size(), 9u);
  // The places count from 1 and the vector from 0, so recent_1 is recent[0]. Each place exists
  // from the start as a disabled entry without a picture, and its accelerator is its own digit,
  // for example "3" for recent_3.
  for (int n = 1; n <= 9; ++n) {
    const TrayMenuEntry& e = recent[n - 1];
    EXPECT_EQ(e.id, "recent_" + std::to_string(n));
    EXPECT_EQ(e.label, std::to_string(n) + ". No recent clip");
    EXPECT_FALSE(e.enabled);
    EXPECT_EQ(e.accelerator, std::to_string(n));
    EXPECT_TRUE(e.picture.empty());
  }
  EXPECT_EQ(state.tray->recent_items.get().size(), 9u);
  // Asserted first, since the next line dereferences the optional. Item 0 is the handle of the
  // submenu itself, which the progress test uses to read the submenu's label.
  ASSERT_TRUE(state.tray->stack_items.get());
  EXPECT_EQ(state.tray->stack_items.get()->items[0], spec.menu[4].handle);
}

// A tray that cannot be created must leave the rest of the application working: the build returns
// the reason unchanged, and later calls find nothing to update.
TEST_F(TrayTest, AFailingTrayFailsTheBuildWithItsReason) {
  tray.fail_create("No session bus for the tray icon: none");
  const Status built = build_tray(services, hooks);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), "No session bus for the tray icon: none");
  // Later refreshes and badges find no icon and change nothing.
  pause_capture(true);
  refresh_tray_menu(services);
  EXPECT_EQ(tray.picture_changes(), 0);
  // Only an answer from the command is required here; there is no icon whose tooltip could change.
  ASSERT_TRUE(call_json("set_tray_badge", R"({"state":"error"})"));
  // Having no tray at all is reported through the Status too, not by dereferencing the null
  // pointer.
  services.tray = nullptr;
  EXPECT_FALSE(build_tray(services, hooks).ok());
}

TEST_F(TrayTest, TheTaskbarColourDecidesThePicturesColour) {
  // The colour is set before the build, so the very first picture must already be the recoloured
  // one.
  tray.set_light(true, false);
  build();
  EXPECT_EQ(tray.picture(), bytes_of(draw_tray_icon(), true));
  EXPECT_EQ(field("open_main").picture, bytes_of(draw_tray_icon(), true));
  // The gear stays white.
  EXPECT_EQ(field("open_settings").picture, bytes_of(draw_settings_icon()));
  // No refresh_tray_menu stands between the colour change and the check: the change itself has to
  // repaint the icon.
  tray.set_light(false, true);
  EXPECT_EQ(tray.picture(), bytes_of(draw_tray_icon()));
  pause_capture(true);
  refresh_tray_menu(services);
  EXPECT_EQ(tray.picture(), bytes_of(draw_paused_picture()));
  // The repaint has to keep what the icon shows at that moment. Capture is paused, so the paused
  // picture is recoloured instead of going back to the plain one.
  tray.set_light(true, true);
  EXPECT_EQ(tray.picture(), bytes_of(draw_paused_picture(), true));
}

TEST_F(TrayTest, ThePictureFollowsThePauseAndTheStackAndIsDrawnOnlyOnAChange) {
  build();
  refresh_tray_menu(services);
  // The first picture travels in the spec and does not count as a change, so the counter still
  // stands at 0.
  EXPECT_EQ(tray.picture_changes(), 0);  // nothing changed since the build
  pause_capture(true);
  refresh_tray_menu(services);
  EXPECT_EQ(tray.picture(), bytes_of(draw_paused_picture()));
  EXPECT_EQ(label("toggle_pause"), "Resume Capture");
  // The count is taken as a baseline, not compared with a fixed number: what matters is that a
  // second refresh with the same state adds nothing.
  const int after_pause = tray.picture_changes();
  refresh_tray_menu(services);
  EXPECT_EQ(tray.picture_changes(), after_pause);

  // A stack beats the pause; its count follows while it runs.
  set_stack(true, 0);
  refresh_tray_menu(services);
  EXPECT_EQ(tray.picture(), bytes_of(draw_stack_picture(0)));
  set_stack(true, 100);
  refresh_tray_menu(services);
  EXPECT_EQ(tray.picture(), bytes_of(draw_stack_picture(100)));
  // Capture is still paused underneath, so the end of the run brings back the paused picture, not
  // the plain one.
  set_stack(false, 100);
  refresh_tray_menu(services);
  EXPECT_EQ(tray.picture(), bytes_of(draw_paused_picture()));
  // Counts of no run change nothing.
  const int settled = tray.picture_changes();
  // The stored count goes from 100 to 3 while active is false. A refresh comparing raw counts
  // would redraw the same paused picture.
  set_stack(false, 3);
  refresh_tray_menu(services);
  EXPECT_EQ(tray.picture_changes(), settled);

  // Two colour flips before a refresh draw nothing.
  light_taskbar() = true;
  light_taskbar() = false;
  refresh_tray_menu(services);
  EXPECT_EQ(tray.picture_changes(), settled);
  pause_capture(false);
  refresh_tray_menu(services);
  EXPECT_EQ(tray.picture(), bytes_of(draw_tray_icon()));
  EXPECT_EQ(label("toggle_pause"), "Pause Capture");
}

// States are matched exactly, case included: "paused" and "error" have their own text, while
// "Paused", the empty string and "synced" all give the synced tooltip.
TEST_F(TrayTest, TheBadgeCommandSetsTheTooltipByExactState) {
  build();
  const std::pair<const char*, const char*> cases[] = {
      {"paused", "Tarno · capture paused"}, {"error", "Tarno · sync error"},
      {"Paused", "Tarno · synced"},         {"", "Tarno · synced"},
      {"synced", "Tarno · synced"},
  };
  for (const auto& [given, shown] : cases) {
    const auto answer = call_json("set_tray_badge", std::string(R"({"state":")") + given + "\"}");
    ASSERT_TRUE(answer);
    EXPECT_EQ(testing::json_of(answer->reply), "null");
    EXPECT_EQ(tray.tooltip(), shown) << given;
  }
  // A bad call is still answered, with an error in the reply. A missing key and a value of the
  // wrong type have different messages.
  const auto missing = call_json("set_tray_badge", "{}");
  ASSERT_TRUE(missing);
  EXPECT_NE(
      testing::error_of(missing->reply).find("command set_tray_badge missing required key state"),
      std::string::npos);
  const auto wrong = call_json("set_tray_badge", R"({"state":3})");
  ASSERT_TRUE(wrong);
  EXPECT_NE(testing::error_of(wrong->reply).find("invalid args `state`"), std::string::npos);
  // Neither rejected call touched the tooltip, which is still the one set by the last row of the
  // table.
  EXPECT_EQ(tray.tooltip(), "Tarno · synced");
}

// The part after "recent_" must be a whole decimal number: one leading plus and leading zeros are
// accepted, so "+3" is 3 and "09" is 9. A minus, a space, trailing letters, a lone plus or a
// number too big for size_t give no index, and neither does an id with another prefix.
TEST_F(TrayTest, RecentIdsNeedANumberOfAtLeastOne) {
  const std::pair<const char*, std::optional<std::size_t>> cases[] = {
      {"recent_1", 1},
      {"recent_+3", 3},
      {"recent_09", 9},
      {"recent_0", std::nullopt},
      {"recent_x", std::nullopt},
      {"recent_", std::nullopt},
      {"recent_+", std::nullopt},
      {"recent_-1", std::nullopt},
      {"recent_2a", std::nullopt},
      {"recent_ 2", std::nullopt},
      {"recent_99999999999999999999999", std::nullopt},
      {"stack_open", std::nullopt},
  };
  for (const auto& [id, n] : cases) EXPECT_EQ(recent_index_of(id), n) << id;
}

TEST_F(TrayTest, PausingFromTheMenuTwiceTellsThePagesTrueThenFalse) {
  build();
  tray.choose("toggle_pause");
  EXPECT_TRUE(is_capture_paused(state, clock));
  EXPECT_EQ(label("toggle_pause"), "Resume Capture");
  EXPECT_EQ(tray.picture(), bytes_of(draw_paused_picture()));
  tray.choose("toggle_pause");
  EXPECT_FALSE(is_capture_paused(state, clock));
  EXPECT_EQ(label("toggle_pause"), "Pause Capture");
  EXPECT_EQ(tray.picture(), bytes_of(draw_tray_icon()));
  std::vector<std::string> payloads;
  // Choosing an entry may record other events as well, so only the capture changes are kept. Their
  // order matters: true for the pause, then false for the resume.
  for (const RecordedEvent& e : events.take()) {
    if (e.event == bridge::event::kCaptureChanged) payloads.push_back(e.payload);
  }
  EXPECT_EQ(payloads, (std::vector<std::string>{"true", "false"}));
}

TEST_F(TrayTest, EntriesAndClicksReachTheirActions) {
  build();
  // The window is hidden first so that a click which shows it can be told from one that does
  // nothing.
  windows.hide("main");
  tray.click(TrayClick::Other);
  EXPECT_FALSE(windows.is_visible("main"));
  tray.click(TrayClick::LeftRelease);
  EXPECT_TRUE(windows.is_visible("main"));
  // Drops what the clicks recorded, so that the loop below sees only the events of its own
  // entries.
  events.take();

  const std::pair<const char*, std::pair<std::string_view, const char*>> navigations[] = {
      {"search",
       {bridge::event::kNavigateLibrary, R"({"collectionId":null,"search":true,"stack":null})"}},
      {"stack_open",
       {bridge::event::kNavigateLibrary, R"({"collectionId":null,"search":null,"stack":true})"}},
      {"open_settings", {bridge::event::kNavigateSettings, "null"}},
      {"check_for_updates", {bridge::event::kNavigateUpdates, "true"}},
      {"new_clip", {bridge::event::kCreateClip, "null"}},
  };
  for (const auto& [id, expected] : navigations) {
    // Hidden again for each row; otherwise the window shown by the row before would satisfy the
    // check.
    windows.hide("main");
    tray.choose(id);
    EXPECT_TRUE(windows.is_visible("main")) << id;
    bool seen = false;
    // Showing the window may record events of its own, so the row's event is searched for by name.
    // The seen flag catches the case where it was not sent at all.
    for (const RecordedEvent& e : events.take()) {
      if (e.event == expected.first) {
        seen = true;
        EXPECT_EQ(e.payload, expected.second) << id;
      }
    }
    EXPECT_TRUE(seen) << id;
  }
  tray.choose("paste_strip");
  EXPECT_EQ(strip_shown, 1);
  tray.choose("feedback");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].starts_with("mailto:"));
  // Only the scheme and the query are compared. The line breaks of the body must arrive as %0A and
  // the slash as %2F.
  EXPECT_TRUE(opened[0].ends_with(
      "?subject=Tarno%20Feedback&body=What%20happened%3F%0A%0AWhat%20did%20you%20expect%3F%0A%0A"
      "Device%2FOS%3A%20"));
  // Without a run the stack's pause asks for a pause; with one it flips the run's flag.
  tray.choose("stack_toggle_pause");
  run_paused = true;
  tray.choose("stack_toggle_pause");
  run_paused = false;
  tray.choose("stack_toggle_pause");
  EXPECT_EQ(stack_pauses, (std::vector<bool>{true, false, true}));
  // These ids carry no valid number, name a recent place that holds no clip, or belong to no
  // entry. Choosing them must be harmless, and above all must not end in a quit.
  for (const char* nothing : {"recent_0", "recent_x", "recent_4", "unknown", ""})
    tray.choose(nothing);
  EXPECT_FALSE(windows.quit_requested);
  tray.choose("quit");
  EXPECT_TRUE(windows.quit_requested);
}

TEST_F(TrayTest, TheStackSubmenuAndTooltipFollowThePublishedProgress) {
  // Before the tray exists the paste stack publishes to nobody.
  PasteStackProgress early;
  early.active = true;
  early.remaining = 4;
  early.total = 4;
  // The services already hold the tray, but no icon has been created. The publication must neither
  // create one nor set a tooltip.
  publish_paste_stack_progress(services, early);
  EXPECT_FALSE(tray.exists());
  EXPECT_EQ(tray.tooltip(), "");
  build();
  PasteStackProgress p;
  p.active = true;
  p.remaining = 2;
  p.total = 3;
  p.current_index = 1;
  publish_paste_stack_progress(services, p);
  EXPECT_EQ(tray.tooltip(), "Tarno · paste stack active · 2 remaining");
  // The handles stay the same while labels and states change, so one copy serves the whole test.
  // The reference below points into this local copy, not into the shared state.
  const StackMenuItems stack_items = state.tray->stack_items.get().value_or(StackMenuItems{});
  const auto& items = stack_items.items;
  EXPECT_EQ(label_of(items[0]), "Paste Stack · active · 2 remaining");
  EXPECT_TRUE(field("stack_repeat").enabled);
  EXPECT_TRUE(field("stack_skip").enabled);
  EXPECT_TRUE(field("stack_toggle_pause").enabled);
  EXPECT_TRUE(field("stack_stop").enabled);
  EXPECT_EQ(tray.picture(), bytes_of(draw_stack_picture(2)));

  p.paused = true;
  // At index 1 with 2 remaining, repeat and skip were both enabled. With both numbers at 0 they
  // are disabled although the run is still active.
  p.current_index = 0;
  p.remaining = 0;
  publish_paste_stack_progress(services, p);
  EXPECT_EQ(tray.tooltip(), "Tarno · paste stack paused · 0 remaining");
  EXPECT_EQ(label("stack_toggle_pause"), "Resume");
  EXPECT_FALSE(field("stack_repeat").enabled);
  EXPECT_FALSE(field("stack_skip").enabled);
  // Paused is still true here, so the tooltip shows that a changed target takes precedence over
  // the pause.
  p.target_changed = true;
  publish_paste_stack_progress(services, p);
  EXPECT_EQ(tray.tooltip(), "Tarno · paste stack target changed · 0 remaining");

  pause_capture(true);
  // A default progress means no run. The tooltip and the picture then fall back to the paused
  // capture, and the submenu loses its suffix and its enabled entries.
  publish_paste_stack_progress(services, PasteStackProgress{});
  EXPECT_EQ(tray.tooltip(), "Tarno · capture paused");
  EXPECT_EQ(label_of(items[0]), "Paste Stack");
  EXPECT_EQ(label("stack_toggle_pause"), "Pause");
  EXPECT_FALSE(field("stack_toggle_pause").enabled);
  EXPECT_FALSE(field("stack_stop").enabled);
  EXPECT_EQ(tray.picture(), bytes_of(draw_paused_picture()));
  pause_capture(false);
  publish_paste_stack_progress(services, PasteStackProgress{});
  EXPECT_EQ(tray.tooltip(), "Tarno");
}

TEST_F(TrayTest, HotkeyHintsFollowTheBoundShortcuts) {
  // While the shortcut is held elsewhere, registering it binds nothing, so the menu built
  // afterwards must show no hint for it.
  hotkeys.hold_elsewhere(*parse_accelerator("Ctrl+Alt+V"), true);
  EXPECT_EQ(testing::json_of(
                call_json("register_summon_hotkey", R"({"accelerator":"Ctrl+Alt+V"})")->reply),
            R"("")");
  build();
  EXPECT_EQ(field("paste_strip").accelerator, std::nullopt);
  EXPECT_EQ(field("new_clip").accelerator, std::nullopt);
  hotkeys.hold_elsewhere(*parse_accelerator("Ctrl+Alt+V"), false);
  // The tray already exists now, so the registration itself has to put the hint on the entry; the
  // test calls no refresh.
  ASSERT_TRUE(call_json("register_summon_hotkey", R"({"accelerator":"Ctrl+Alt+V"})"));
  EXPECT_EQ(field("paste_strip").accelerator, "Ctrl+Alt+V");
  ASSERT_TRUE(call_json("register_create_clip_hotkey", R"({"accelerator":"Ctrl+Alt+N"})"));
  EXPECT_EQ(field("new_clip").accelerator, "Ctrl+Alt+N");
}

// Unlike the pause_capture helper, which tests follow with a refresh or a publication, the command
// has to update the label and the picture by itself.
TEST_F(TrayTest, TheCaptureCommandRefreshesTheTray) {
  build();
  ASSERT_TRUE(call_json("set_capture_paused", R"({"paused":true})"));
  EXPECT_EQ(label("toggle_pause"), "Resume Capture");
  EXPECT_EQ(tray.picture(), bytes_of(draw_paused_picture()));
}

}  // namespace
}  // namespace tarno
