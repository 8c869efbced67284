// Which window a paste returns to: the walk behind our own windows, the remembered target, and
// the main window's part in it.
#include "paste_target/paste_target.h"

#include <unistd.h>

#include "bridge_test_support.h"
#include "paste_target/paste_target_state.h"
#include "platform/fake/fake_desktop.h"
#include "windows/windows.h"

namespace tarno {
namespace {

using testing::json_of;

// The real process id, because the walk recognises our own windows by comparing against it.
const std::uint32_t kOwn = static_cast<std::uint32_t>(getpid());
constexpr std::uint32_t kEditor = 4001;

// A window the walk accepts: known process, visible, and no other flag set. A test can then change
// one fact and know that this fact decides the outcome.
WindowFacts app(std::uint32_t pid, std::string class_name = "Editor") {
  WindowFacts f;
  f.pid = pid;
  f.visible = true;
  f.class_name = std::move(class_name);
  return f;
}

class PasteTargetTest : public testing::BridgeFixture {
 protected:
  fake::FakeDesktop desktop;

  void SetUp() override {
    reset_presented_table_for_tests();
    services.foreground = &desktop;
    register_paste_target_commands(registry);
    register_window_commands(registry);
    desktop.set_executable(kEditor, "/usr/bin/editor");
  }
};

// The walk goes down from the window in front, and later additions lie higher. It therefore passes
// all the skipped windows before reaching window 1, and accepting any of them would change the
// remembered window.
TEST_F(PasteTargetTest, TheWalkSkipsEverythingThatIsNoApplication) {
  desktop.add(1, app(kEditor));  // the application, at the bottom
  struct Skipped {
    const char* why;
    WindowFacts facts;
  };
  std::vector<Skipped> skipped;
  // Applies a single change to an acceptable window, so each row tests one reason for skipping.
  auto with = [](auto change) {
    WindowFacts f = app(5000);
    change(f);
    return f;
  };
  skipped.push_back({"own", app(kOwn)});
  skipped.push_back({"unknown process", app(0)});
  skipped.push_back({"hidden", with([](WindowFacts& f) { f.visible = false; })});
  skipped.push_back({"minimised", with([](WindowFacts& f) { f.minimized = true; })});
  skipped.push_back({"tool", with([](WindowFacts& f) { f.tool = true; })});
  skipped.push_back({"owned", with([](WindowFacts& f) { f.owned = true; })});
  skipped.push_back({"other workspace", with([](WindowFacts& f) { f.cloaked = true; })});
  skipped.push_back({"desktop or panel", with([](WindowFacts& f) { f.shell = true; })});
  skipped.push_back({"Progman", app(5000, "Progman")});
  skipped.push_back({"WorkerW", app(5000, "WorkerW")});
  skipped.push_back({"Shell_TrayWnd", app(5000, "Shell_TrayWnd")});
  NativeWindow id = 100;
  for (const auto& s : skipped) desktop.add(id++, s.facts);
  desktop.set_foreground(id - 1);  // the topmost skipped window is in front

  EXPECT_EQ(find_app_window_behind(services), std::optional<std::string>("editor"));
  EXPECT_EQ(state.paste_focus->return_window.get(), 1u);
}

// The 64 own windows, 10 to 73, use up the whole walk, and the application would be the 65th. A
// walk that finds nothing must leave both the name and the window as they were.
TEST_F(PasteTargetTest, NothingFoundWithinSixtyFourWindowsKeepsTheEarlierTarget) {
  desktop.add(1, app(kEditor));
  for (NativeWindow w = 10; w < 10 + 64; ++w) desktop.add(w, app(kOwn));
  desktop.set_foreground(10 + 63);
  state.paste_target.set("earlier");
  state.paste_focus->return_window.set(7);

  remember_paste_target(services);
  EXPECT_EQ(state.paste_target.get(), std::optional<std::string>("earlier"));
  EXPECT_EQ(state.paste_focus->return_window.get(), 7u);
  // The facts are asked once per window and the walk stops at its limit, so a long window list
  // cannot stretch it.
  EXPECT_EQ(desktop.facts_asked(), kWindowWalkLimit);

  // One own window fewer and the application is the 64th window looked at.
  desktop.set_foreground(10 + 62);
  remember_paste_target(services);
  EXPECT_EQ(state.paste_target.get(), std::optional<std::string>("editor"));
}

// No foreground window is set. The walk begins with window 2, skips it as our own and finds the
// editor below.
TEST_F(PasteTargetTest, WithNothingInFrontTheWalkStartsAtTheTop) {
  desktop.add(1, app(kEditor));
  desktop.add(2, app(kOwn));
  EXPECT_EQ(find_app_window_behind(services), std::optional<std::string>("editor"));
}

TEST_F(PasteTargetTest, SavingTheSourceKeepsAVisibleWindowInFrontAndWalksPastAHiddenOwnOne) {
  desktop.add(1, app(kEditor));
  WindowFacts main = app(kOwn, "Tarno");
  desktop.add(2, main);
  desktop.set_foreground(2);
  // A visible window in front is kept as it is, even our own. No walk names an application, so the
  // answer is empty although the window is saved.
  EXPECT_EQ(save_source_window(services), std::nullopt);
  EXPECT_EQ(state.paste_focus->return_window.get(), 2u);

  main.visible = false;
  // Window 2 is still there and visible below the hidden one, so the walk has to skip both before
  // it reaches the editor.
  desktop.add(3, main);
  desktop.set_foreground(3);
  EXPECT_EQ(save_source_window(services), std::optional<std::string>("editor"));
  EXPECT_EQ(state.paste_focus->return_window.get(), 1u);
}

TEST_F(PasteTargetTest, FocusGoesBackToTheKeptWindowAndTheLogSaysWhetherItArrived) {
  restore_source_focus(services);
  EXPECT_TRUE(desktop.activations().empty());
  // Both handles are zero and therefore equal, yet this does not count as a match: no window was
  // kept.
  EXPECT_EQ(log_focus_state(services), "savedHwnd=0x0 foregroundHwnd=0x0 matches=false");

  desktop.add(0x2a, app(kEditor));
  state.paste_focus->return_window.set(0x2a);
  restore_source_focus(services);
  EXPECT_EQ(desktop.activations(), std::vector<NativeWindow>{0x2a});
  EXPECT_EQ(log_focus_state(services), "savedHwnd=0x2a foregroundHwnd=0x2a matches=true");
}

// Opening our window must note the application in front as part of the same command, since the
// paste later goes back there.
TEST_F(PasteTargetTest, ShowingTheMainWindowRemembersTheApplicationInFront) {
  EXPECT_EQ(json_of(reply_json("paste_target_app")), "null");
  desktop.add(1, app(kEditor));
  desktop.set_foreground(1);
  EXPECT_EQ(json_of(reply_json("open_main_window")), "null");
  EXPECT_EQ(json_of(reply_json("paste_target_app")), "\"editor\"");
}

TEST_F(PasteTargetTest, TheMainWindowLosingTheFocusRemembersWhereTheUserWent) {
  desktop.add(1, app(kEditor));
  desktop.set_foreground(1);
  // When the event is handled, the desktop already reports the editor in front, and that becomes
  // the target.
  EXPECT_TRUE(handle_window_event(services, "main", WindowEvent::FocusLost));
  EXPECT_EQ(state.paste_target.get(), std::optional<std::string>("editor"));
}

TEST_F(PasteTargetTest, WithoutAMainWindowShowingDoesNothing) {
  desktop.add(1, app(kEditor));
  desktop.set_foreground(1);
  windows.destroy("main");
  // The editor is in front and could be remembered, but without a window to show the call ends
  // before touching the target or sending an event.
  show_main_window(services);
  EXPECT_EQ(state.paste_target.get(), std::nullopt);
  EXPECT_TRUE(events.take().empty());
}

TEST_F(PasteTargetTest, AnExecutableIsAnsweredByItsFileName) {
  // The folder name contains a space, so cutting at spaces instead of at the last slash would give
  // a wrong name.
  desktop.set_executable(kEditor, "/opt/Code Editor/bin/code");
  desktop.add(1, app(kEditor));
  EXPECT_EQ(window_process_path(services, 1), std::optional<std::string>("code"));
  EXPECT_EQ(window_process_path(services, 0), std::nullopt);
  EXPECT_EQ(window_process_path(services, 99), std::nullopt);  // gone: no process
}

}  // namespace
}  // namespace tarno
