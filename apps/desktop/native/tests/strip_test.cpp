// The paste strip window: where it goes, its passive and interactive states, what it tells the
// page, and the focus events that move it between them.
#include "strip/strip.h"

#include <unistd.h>

#include "bridge_test_support.h"
#include "core/diagnostic_log.h"
#include "platform/fake/fake_desktop.h"
#include "platform/hotkey_registrar.h"
#include "strip/strip_state.h"
#include "windows/windows.h"

namespace tarno {
namespace {

using testing::error_of;
using testing::json_of;

// Both rectangles are given as left, top, right and bottom edges in physical pixels, not as origin
// and size. `work` is the part of `bounds` left free by panels, and the two may differ on any
// side.
MonitorInfo monitor(std::string name, PhysicalRect bounds, PhysicalRect work, double scale) {
  return {std::move(name), bounds, work, scale};
}

// Covers the placement arithmetic alone, with no window or fixture. The strip takes its left,
// right and bottom edges from the work area, so only the top edge has to be worked out.
TEST(StripPlacementTest, TheStripSpansTheWorkAreaAlongItsBottom) {
  struct Case {
    const char* what;
    MonitorInfo monitor;
    PhysicalRect expected;
  };
  // The expected tops follow from a strip 376 pixels high at scale 1. At 1.5 it is 564 high, so
  // 2100 - 564 = 1536; at 2 it is 752, so 1600 - 752 = 848. At 0.01 the 3.76 rounds to 4, giving
  // 596. In the 800 x 300 case, 300 - 376 would be -76, so the top is held at the work area's 20.
  // The case on the second monitor and the one with negative coordinates show that the result
  // stays in desktop coordinates rather than relative to the monitor.
  const Case cases[] = {
      {"plain 1080p",
       monitor("a", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1),
       {0, 704, 1920, 1080}},
      {"a panel at the bottom",
       monitor("a", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1),
       {0, 664, 1920, 1040}},
      {"4K at scale 1.5",
       monitor("a", {0, 0, 3840, 2160}, {0, 0, 3840, 2100}, 1.5),
       {0, 1536, 3840, 2100}},
      {"scale 2", monitor("a", {0, 0, 2560, 1600}, {0, 0, 2560, 1600}, 2), {0, 848, 2560, 1600}},
      {"a second monitor to the right, panel on top",
       monitor("b", {1920, 0, 3200, 1024}, {1920, 30, 3200, 1024}, 1),
       {1920, 648, 3200, 1024}},
      {"a monitor above and left of the primary",
       monitor("c", {-1280, -1024, 0, 0}, {-1280, -1024, 0, 0}, 1),
       {-1280, -376, 0, 0}},
      {"a work area lower than the strip: its whole height",
       monitor("a", {0, 0, 800, 300}, {0, 20, 800, 300}, 1),
       {0, 20, 800, 300}},
      {"a scale near zero counts as 0.01",
       monitor("a", {0, 0, 800, 600}, {0, 0, 800, 600}, 0),
       {0, 596, 800, 600}},
      {"an empty work area still gives a 1 x 1 window",
       monitor("a", {0, 0, 0, 0}, {0, 0, 0, 0}, 1),
       {0, -1, 1, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_rect_on(c.monitor), c.expected) << c.what;
  }
}

// The three candidates are passed in order of priority. Each step empties the one in front, so a
// result can only come from the next in line, and with all three empty there is no monitor at all.
TEST(StripPlacementTest, TheInvocationMonitorIsThePointersThenTheWindowsThenThePrimary) {
  const auto a = monitor("a", {0, 0, 10, 10}, {0, 0, 10, 10}, 1);
  const auto b = monitor("b", {10, 0, 20, 10}, {10, 0, 20, 10}, 1);
  const auto c = monitor("c", {20, 0, 30, 10}, {20, 0, 30, 10}, 1);
  EXPECT_EQ(invocation_monitor(a, b, c)->name, "a");
  EXPECT_EQ(invocation_monitor(std::nullopt, b, c)->name, "b");
  EXPECT_EQ(invocation_monitor(std::nullopt, std::nullopt, c)->name, "c");
  EXPECT_FALSE(invocation_monitor(std::nullopt, std::nullopt, std::nullopt));
}

// Ties window 77 to its executable path in the fake desktop; the number only has to differ from
// the 4002 of the second application.
constexpr std::uint32_t kEditorPid = 4001;

// Puts a fake desktop and fake shortcuts behind the services, so each test starts with an editor
// in front, the pointer on the left monitor and no summon made yet.
class StripTest : public testing::BridgeFixture {
 protected:
  fake::FakeHotkeys hotkeys;
  fake::FakeDesktop desktop;
  // The 40-pixel panel exists on this monitor only. The strip's top is therefore 664 here and 704
  // on the right one, which lets a test tell the two placements apart.
  const MonitorInfo left = monitor("left", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1);
  const MonitorInfo right = monitor("right", {1920, 0, 3840, 1080}, {1920, 0, 3840, 1080}, 1);

  void SetUp() override {
    reset_presented_table_for_tests();
    reset_diagnostic_rings_for_tests();
    services.hotkeys = &hotkeys;
    services.foreground = &desktop;
    register_strip_commands(registry);
    windows.set_monitors({left, right});
    windows.set_pointer(PhysicalPoint{100, 100});
    WindowFacts editor;
    editor.pid = kEditorPid;
    editor.visible = true;
    desktop.add(77, editor);
    desktop.set_executable(kEditorPid, "/usr/bin/editor");
    desktop.set_foreground(77);
    // With this off, a first summon stays passive. Tests of the promoted summon turn it on
    // themselves.
    state.strip->opens_focused.store(false);
  }

  // Taking the events also empties the recorder, so each call answers only what was sent since the
  // last one. Tests call `events.take()` directly to discard the events of their setup steps.
  std::vector<std::string> strip_events() {
    std::vector<std::string> out;
    for (const auto& e : events.take()) {
      if (e.event.rfind("strip://", 0) == 0) out.push_back(e.event + " " + e.payload);
    }
    return out;
  }

  bool passive() { return strip_is_passive(services) == true; }
};

TEST_F(StripTest, ASummonShowsItPassiveOverTheApplicationWhichKeepsTheFocus) {
  EXPECT_TRUE(toggle_paste_strip(services));
  EXPECT_TRUE(windows.is_visible(kStripLabel));
  EXPECT_FALSE(windows.is_focused(kStripLabel));
  EXPECT_EQ(windows.calls("show_without_focus"), 1);
  EXPECT_EQ(windows.outer_rect(kStripLabel), (PhysicalRect{0, 664, 1920, 1040}));
  // The target is the last part of the foreground executable's path, /usr/bin/editor, not its
  // window id or pid.
  EXPECT_EQ(state.paste_target.get(), "editor");
  EXPECT_TRUE(state.strip_visible.load());
  EXPECT_EQ(strip_events(), (std::vector<std::string>{"strip://interactive false"}));
  // Nine Alt+digit shortcuts and Escape, all taken from the platform.
  EXPECT_EQ(state.strip->index_shortcuts.get(), strip_index_shortcuts());
  EXPECT_EQ(state.strip->escape_shortcut.get(), strip_escape_shortcut());
  EXPECT_EQ(hotkeys.registered().size(), 10u);
  EXPECT_TRUE(passive());
}

TEST_F(StripTest, SummonsCyclePassiveInteractivePassiveAndNeverHide) {
  toggle_paste_strip(services);
  events.take();
  // Second summon on the same monitor: interactive, with the focus, only Escape left.
  toggle_paste_strip(services);
  EXPECT_TRUE(windows.is_focused(kStripLabel));
  EXPECT_FALSE(passive());
  EXPECT_EQ(hotkeys.registered(), (std::vector<Shortcut>{strip_escape_shortcut()}));
  EXPECT_EQ(strip_events(), (std::vector<std::string>{"strip://interactive true"}));
  // Third: passive again, the user's application in front.
  const auto activations = desktop.activations().size();
  toggle_paste_strip(services);
  EXPECT_TRUE(passive());
  EXPECT_TRUE(windows.is_visible(kStripLabel));
  EXPECT_EQ(desktop.activations().size(), activations + 1);
  EXPECT_EQ(desktop.activations().back(), 77u);
  EXPECT_EQ(strip_events(), (std::vector<std::string>{"strip://interactive false"}));
}

TEST_F(StripTest, OpensFocusedPromotesTheFirstSummon) {
  state.strip->opens_focused.store(true);
  toggle_paste_strip(services);
  EXPECT_TRUE(windows.is_focused(kStripLabel));
  EXPECT_FALSE(passive());
  // Both events are expected, in this order: the strip is first shown passive like any other and
  // then promoted, so the page sees the two states in turn.
  EXPECT_EQ(strip_events(),
            (std::vector<std::string>{"strip://interactive false", "strip://interactive true"}));
}

// Passive alone would prove little here, since a third summon on the same monitor also ends
// passive. The new rectangle and the new target are what show the move.
TEST_F(StripTest, ASummonOnAnotherMonitorRehomesItPassiveWithANewTarget) {
  toggle_paste_strip(services);
  toggle_paste_strip(services);  // interactive
  events.take();
  WindowFacts other;
  other.pid = 4002;
  other.visible = true;
  desktop.add(88, other);
  desktop.set_executable(4002, "/usr/bin/terminal");
  // The foreground has to change before the summon, because the summon is what picks the paste
  // target.
  desktop.set_foreground(88);
  // x = 2500 lies between 1920 and 3840, so the pointer is now on the right monitor.
  windows.set_pointer(PhysicalPoint{2500, 500});
  toggle_paste_strip(services);
  EXPECT_EQ(windows.outer_rect(kStripLabel), (PhysicalRect{1920, 704, 3840, 1080}));
  EXPECT_TRUE(passive());
  EXPECT_EQ(state.paste_target.get(), "terminal");
  EXPECT_EQ(strip_events(), (std::vector<std::string>{"strip://interactive false"}));
}

TEST_F(StripTest, HidingSendsOneHiddenEventAndReleasesEveryTemporaryShortcut) {
  hide_paste_strip(services);  // hidden already: nothing to tell
  EXPECT_EQ(strip_events(), std::vector<std::string>{});
  toggle_paste_strip(services);
  events.take();
  hide_paste_strip(services);
  hide_paste_strip(services);
  // The second hide finds the strip already hidden and adds no event.
  EXPECT_EQ(strip_events(), (std::vector<std::string>{"strip://hidden null"}));
  EXPECT_FALSE(windows.is_visible(kStripLabel));
  EXPECT_TRUE(hotkeys.registered().empty());
  EXPECT_FALSE(state.strip_visible.load());
}

// A shortcut held by another program costs only itself: with the third digit taken, eight of nine
// remain and the strip is still passive. Passive ends only when no temporary shortcut could be
// registered.
TEST_F(StripTest, TakenShortcutsAreSkippedAndNoneLeftMeansNotPassive) {
  const auto index = strip_index_shortcuts();
  hotkeys.hold_elsewhere(index[2], true);
  hotkeys.hold_elsewhere(strip_escape_shortcut(), true);
  toggle_paste_strip(services);
  EXPECT_EQ(state.strip->index_shortcuts.get().size(), 8u);
  EXPECT_FALSE(state.strip->escape_shortcut.get());
  EXPECT_TRUE(passive());
  hide_paste_strip(services);
  // Escape is still held from the first half, so holding the nine digits as well leaves nothing to
  // register. The strip is hidden first so that the next summon has to register them afresh.
  for (const auto& s : index) hotkeys.hold_elsewhere(s, true);
  toggle_paste_strip(services);
  EXPECT_TRUE(windows.is_visible(kStripLabel));
  EXPECT_FALSE(passive());
}

// The fake clock decides how a focus gain is read: 100 ms after the summon it is ignored, at 100 +
// 400 = 500 ms it counts as a click. A change to the grace period must stay between these two for
// the test to hold.
TEST_F(StripTest, FocusEventsFollowTheUsersClicksButNotTheSummonItself) {
  toggle_paste_strip(services);
  events.take();
  // The window manager's focus right after the summon.
  clock.advance(std::chrono::milliseconds(100));
  on_strip_window_event(services, WindowEvent::FocusGained);
  EXPECT_TRUE(passive());
  // The user clicks into it later.
  clock.advance(std::chrono::milliseconds(400));
  on_strip_window_event(services, WindowEvent::FocusGained);
  EXPECT_FALSE(passive());
  EXPECT_EQ(strip_events(), (std::vector<std::string>{"strip://interactive true"}));
  // A shortcut's key grab reports a focus loss while the strip keeps the focus: nothing moves.
  windows.focus(kStripLabel);
  on_strip_window_event(services, WindowEvent::FocusLost);
  EXPECT_FALSE(passive());
  // Clicking elsewhere returns it to passive; it stays on screen.
  windows.blur();
  on_strip_window_event(services, WindowEvent::FocusLost);
  EXPECT_TRUE(passive());
  EXPECT_TRUE(windows.is_visible(kStripLabel));
  EXPECT_EQ(strip_events(), (std::vector<std::string>{"strip://interactive false"}));
  // A passive strip losing the focus is not news.
  on_strip_window_event(services, WindowEvent::FocusLost);
  EXPECT_EQ(strip_events(), std::vector<std::string>{});
  // A hidden strip ignores focus.
  hide_paste_strip(services);
  // Discards the hidden event, so that the empty list below speaks for the focus event alone.
  events.take();
  on_strip_window_event(services, WindowEvent::FocusGained);
  EXPECT_EQ(strip_events(), std::vector<std::string>{});
}

// The summon has to give up before it marks the strip visible or takes any shortcut; otherwise
// shortcuts would stay held for a strip nobody can see.
TEST_F(StripTest, AMissingWindowIsLoggedAndNothingElseHappens) {
  windows.destroy(kStripLabel);
  toggle_paste_strip(services);
  EXPECT_FALSE(state.strip_visible.load());
  EXPECT_TRUE(hotkeys.registered().empty());
  bool logged = false;
  // Searches every line because others may be logged too. The rings were emptied in `SetUp`, so a
  // match comes from this test.
  for (const auto& line : diagnostic_log_lines()) {
    logged = logged || line.find("ERROR: resident strip window was not found") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

// Bad arguments must be refused with an error naming the field, whether it is missing
// (`cornerRadius`) or of the wrong type (`focused`), and before any state changes.
TEST_F(StripTest, TheCommandsDecodeTheirArgumentsFirst) {
  EXPECT_EQ(json_of(reply_json("apply_strip_glass",
                               R"({"x":1,"y":2,"width":3,"height":4,"cornerRadius":5.5})")),
            "false");
  EXPECT_NE(error_of(reply_json("apply_strip_glass", R"({"x":1,"y":2,"width":3,"height":4})"))
                .find("cornerRadius"),
            std::string::npos);
  EXPECT_NE(error_of(reply_json("set_strip_opens_focused", R"({"focused":"yes"})")).find("focused"),
            std::string::npos);
  // `SetUp` stored false, so a refused call that had still written its value would show here.
  EXPECT_FALSE(state.strip->opens_focused.load());  // unchanged
  EXPECT_EQ(json_of(reply_json("set_strip_opens_focused", R"({"focused":true})")), "null");
  EXPECT_TRUE(state.strip->opens_focused.load());
  EXPECT_EQ(json_of(reply_json("set_strip_click_through", R"({"ignore":true})")), "null");
  EXPECT_TRUE(windows.click_through(kStripLabel));
  EXPECT_EQ(json_of(reply_json("show_paste_strip")), "null");
  EXPECT_TRUE(state.strip_visible.load());
  EXPECT_EQ(json_of(reply_json("hide_paste_strip")), "null");
  EXPECT_FALSE(state.strip_visible.load());
}

}  // namespace
}  // namespace tarno
