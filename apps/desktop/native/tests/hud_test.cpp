// The heads-up display: placement, the countdown that pauses under the pointer, the actions, and
// the delayed hide that leaves a newer message on screen.
#include "hud/hud.h"

#include "bridge/events.h"
#include "bridge_test_support.h"
#include "hud/hud_state.h"
#include "platform/fake/fake_desktop.h"
#include "windows/windows.h"

namespace tarno {
namespace {

using fake::RecordedEvent;
using testing::error_of;
using testing::json_of;

TEST(HudGeometryTest, TheWindowHangsFromTheMiddleOfTheWorkAreasEdge) {
  struct Case {
    const char* what;
    MonitorInfo monitor;
    bool at_bottom;
    double height;
    PhysicalRect expected;
  };
  const Case cases[] = {
      {"1080p, top",
       {"a", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1},
       false,
       80,
       {600, 0, 1320, 80}},
      {"a top panel",
       {"a", {0, 0, 1920, 1080}, {0, 28, 1920, 1080}, 1},
       false,
       80,
       {600, 28, 1320, 108}},
      {"scale 2",
       {"a", {0, 0, 3840, 2160}, {0, 0, 3840, 2160}, 2},
       false,
       80,
       {1200, 0, 2640, 160}},
      {"second monitor",
       {"b", {1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}, 1},
       false,
       10,
       {2200, 0, 2920, 10}},
      {"bottom, above a panel",
       {"a", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1},
       true,
       80,
       {600, 960, 1320, 1040}},
      {"a height below 1 counts as 1",
       {"a", {0, 0, 1000, 800}, {0, 0, 1000, 800}, 1},
       false,
       0,
       {140, 0, 860, 1}},
  };
  for (const auto& c : cases) {
    const HudAnchor anchor = hud_anchor_on(c.monitor, c.at_bottom);
    EXPECT_EQ(hud_window_rect(anchor, c.height, c.monitor.scale, c.at_bottom), c.expected)
        << c.what;
  }
  // Halves round away from zero: 360.5 → 361 at the left edge.
  EXPECT_EQ(hud_window_rect({720.5, 0}, 10, 1, false).left, 361);
  EXPECT_EQ(hud_window_rect({-0.5, 0}, 10, 1, false).left, -361);
}

TEST(HudGeometryTest, ThePointerHoldsOnlyOverThePanel) {
  const PhysicalRect window{100, 0, 820, 100};  // 720 x 100
  const std::pair<double, double> panel{300, 50};
  struct Case {
    PhysicalPoint pointer;
    double scale;
    std::optional<std::pair<double, double>> hit_size;
    std::optional<double> hit_top;
    bool on;
  };
  const Case cases[] = {
      {{460, 30}, 1, panel, 10.0, true},                 // the middle
      {{310, 10}, 1, panel, 10.0, true},                 // top-left corner of the panel
      {{309, 10}, 1, panel, 10.0, false},                // just left of it
      {{610, 10}, 1, panel, 10.0, false},                // right edge is outside
      {{460, 60}, 1, panel, 10.0, false},                // below it
      {{460, 5}, 1, panel, 10.0, false},                 // in the top margin
      {{460, 40}, 1, panel, std::nullopt, true},         // centred vertically without a top
      {{105, 50}, 1, std::nullopt, std::nullopt, true},  // no size: the whole window
      {{460, 15}, 2, panel, 10.0, false},                // scale 2: the panel starts at y 20
      {{460, 50}, 2, std::make_pair(300.0, 30.0), 10.0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hud_pointer_on_panel(c.pointer, window, c.scale, c.hit_size, c.hit_top), c.on)
        << c.pointer.x << "," << c.pointer.y << " scale " << c.scale;
  }
}

TEST(HudGeometryTest, DisplayTimes) {
  EXPECT_EQ(hud_timeout_ms(std::nullopt), 10'000u);
  EXPECT_EQ(hud_timeout_ms(0), 30'000u);
  EXPECT_EQ(hud_timeout_ms(3'500), 3'500u);
}

class HudTest : public testing::BridgeFixture {
 protected:
  fake::FakeDesktop desktop;
  const MonitorInfo screen{"a", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1};

  void SetUp() override {
    reset_presented_table_for_tests();
    services.foreground = &desktop;
    register_hud_commands(registry);
    windows.set_monitors({screen});
    windows.set_pointer(PhysicalPoint{5, 900});
    state.hud->enabled.store(true);
  }

  std::vector<std::string> toast_events() {
    std::vector<std::string> out;
    for (const auto& e : events.take()) out.push_back(e.target + " " + e.event + " " + e.payload);
    return out;
  }

  // The page drew a 300 x 50 panel: the window is 352 x 102 around it.
  void page_reports_size() { resize_hud(services, 352, 102, 300, 50, 10); }

  std::uint64_t show(const char* title, std::optional<std::uint64_t> timeout = std::nullopt) {
    HudMessage m;
    m.kind = "saved";
    m.title = title;
    m.timeout_ms = timeout;
    show_hud(services, m);
    return state.hud->seq.load();
  }

  // Runs what the timer and hide threads post to the main thread until `done`, waiting
  // generously for them.
  bool pump_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      main.run_pending();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  bool toast_hidden() { return !windows.is_visible(kToastLabel); }
  // Runs what the threads post for a while: past every delayed hide started so far.
  void pump_for(std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      main.run_pending();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The timer and hide threads reach the services: every one of them ends before they go.
  void TearDown() override {
    state.hud->seq.fetch_add(1000);
    pump_for(kHudHideDelay * 2);
    testing::BridgeFixture::TearDown();
  }
};

TEST_F(HudTest, AMessageIsPlacedThenShownWhenThePageReportsItsSize) {
  const auto seq = show("Saved");
  EXPECT_EQ(seq, 1u);
  EXPECT_FALSE(windows.is_visible(kToastLabel));
  EXPECT_EQ(windows.outer_rect(kToastLabel), (PhysicalRect{600, 0, 1320, 10}));
  auto seen = toast_events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].rfind("toast tarno://hud {\"kind\":\"saved\",\"title\":\"Saved\"", 0), 0u)
      << seen[0];
  EXPECT_NE(seen[0].find("\"seq\":1"), std::string::npos);
  page_reports_size();
  EXPECT_TRUE(windows.is_visible(kToastLabel));
  EXPECT_FALSE(windows.is_focused(kToastLabel));
  EXPECT_TRUE(state.toast_visible.load());
  EXPECT_EQ(windows.outer_rect(kToastLabel), (PhysicalRect{600, 0, 1320, 102}));
  EXPECT_NE(json_of(reply_json("hud_pending")).find("\"title\":\"Saved\""), std::string::npos);
}

// The page sizes and shows the window, so it is made while the window is still hidden: when the
// display is switched on, and again (harmlessly) with every message.
TEST_F(HudTest, TheToastPageIsMadeBeforeTheWindowShows) {
  state.hud->enabled.store(false);
  reply_json("set_hud_enabled", R"({"enabled":false})");
  show("Saved");
  EXPECT_EQ(windows.calls("load_page"), 0);
  reply_json("set_hud_enabled", R"({"enabled":true})");
  EXPECT_EQ(windows.calls("load_page"), 1);
  EXPECT_FALSE(windows.is_visible(kToastLabel));
  show("Saved");
  EXPECT_EQ(windows.calls("load_page"), 2);
  EXPECT_FALSE(windows.is_visible(kToastLabel));
}

TEST_F(HudTest, NothingIsShownWhileSwitchedOffOrWithoutAWindow) {
  state.hud->enabled.store(false);
  show("Saved");
  EXPECT_EQ(json_of(reply_json("hud_pending")), "null");
  state.hud->enabled.store(true);
  windows.destroy(kToastLabel);
  show("Saved");
  EXPECT_EQ(json_of(reply_json("hud_pending")), "null");
  EXPECT_TRUE(toast_events().empty());
  // A size report without a message, or below one pixel, changes nothing either.
  resize_hud(services, 352, 102, 300, 50, 10);
  EXPECT_FALSE(state.toast_visible.load());
}

TEST_F(HudTest, TheCountdownRunsOnlyWhileShownAndNotHovered) {
  const auto seq = show("Saved", 3'500);
  HudTimer timer{seq, 3'500, false};
  // Not shown yet: no counting.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(hud_timer_tick(services, timer), HudTick::Continue);
  EXPECT_EQ(timer.remaining_ms, 3'500);
  page_reports_size();
  events.take();
  for (int i = 0; i < 40; ++i) ASSERT_EQ(hud_timer_tick(services, timer), HudTick::Continue);
  // The pointer on the panel holds it however long it stays.
  windows.set_pointer(PhysicalPoint{960, 30});
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(hud_timer_tick(services, timer), HudTick::Continue);
  EXPECT_EQ(timer.remaining_ms, 3'500 - 40 * 40);
  EXPECT_EQ(toast_events(), (std::vector<std::string>{"toast tarno://hud-hover true"}));
  // Leaving resumes where it stopped: 3.5 s in all, 88 ticks of 40 ms.
  windows.set_pointer(PhysicalPoint{960, 700});
  int ticks = 40;
  while (hud_timer_tick(services, timer) == HudTick::Continue) ++ticks;
  EXPECT_EQ(ticks + 1, 88);
  EXPECT_EQ(toast_events(),
            (std::vector<std::string>{"toast tarno://hud-hover false",
                                      "toast tarno://hud-dismiss " + std::to_string(seq)}));
  EXPECT_EQ(json_of(reply_json("hud_pending")), "null");
  ASSERT_TRUE(pump_until([&] { return toast_hidden(); }));
  EXPECT_FALSE(state.toast_visible.load());
}

TEST_F(HudTest, ANewerMessageEndsTheOlderTimerAndKeepsThePlace) {
  const auto first = show("One");
  page_reports_size();
  windows.set_pointer(PhysicalPoint{3000, 3000});  // the pointer moved off every monitor
  HudTimer timer{first, 10'000, false};
  const auto second = show("Two", 0);
  EXPECT_EQ(hud_timer_tick(services, timer), HudTick::End);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(windows.outer_rect(kToastLabel), (PhysicalRect{600, 0, 1320, 102}));
}

TEST_F(HudTest, AMessageShownJustAfterADismissalStaysVisible) {
  show("One");
  page_reports_size();
  reply_json("hud_action", R"({"action":"dismiss"})");
  const auto dismissed = state.hud->seq.load();
  // Within the 190 ms: the next message arrives and the page sizes it.
  show("Two");
  page_reports_size();
  hide_toast_if_still_dismissed(services, dismissed);
  EXPECT_TRUE(windows.is_visible(kToastLabel));
  // The dismissal's own hide thread, 190 ms on, leaves it too.
  pump_for(kHudHideDelay * 2);
  EXPECT_TRUE(windows.is_visible(kToastLabel));
  EXPECT_TRUE(state.toast_visible.load());
  EXPECT_NE(json_of(reply_json("hud_pending")).find("\"Two\""), std::string::npos);
  // Without a newer message the same delayed hide does hide it.
  reply_json("hud_action", R"({"action":"dismiss"})");
  ASSERT_TRUE(pump_until([&] { return toast_hidden(); }));
}

TEST_F(HudTest, ActionsDismissOpenOrGoToThePagesAndBackToTheApplication) {
  show("Saved");
  page_reports_size();
  events.take();
  EXPECT_EQ(json_of(reply_json("hud_action", R"({"action":"pin","clipId":"c1"})")), "null");
  EXPECT_EQ(toast_events(),
            (std::vector<std::string>{R"(* tarno://hud-action {"action":"pin","clipId":"c1"})"}));
  EXPECT_TRUE(windows.is_visible(kToastLabel));  // until the follow-up message replaces it
  EXPECT_EQ(json_of(reply_json("hud_action", R"({"action":"pin"})")), "null");
  EXPECT_TRUE(toast_events().empty());
  const auto before = state.hud->seq.load();
  reply_json("hud_action", R"({"action":"open","clipId":"c1"})");
  const auto seen = toast_events();
  EXPECT_TRUE(windows.is_visible("main"));
  EXPECT_NE(std::find(seen.begin(), seen.end(), R"(* navigate://clip "c1")"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(),
                      "toast tarno://hud-dismiss " + std::to_string(before + 1)),
            seen.end());
  ASSERT_TRUE(pump_until([&] { return toast_hidden(); }));
}

TEST_F(HudTest, SwitchingOffHidesAShownMessage) {
  show("Saved");
  page_reports_size();
  reply_json("set_hud_enabled", R"({"enabled":false})");
  ASSERT_TRUE(pump_until([&] { return toast_hidden(); }));
  EXPECT_EQ(json_of(reply_json("hud_pending")), "null");
}

TEST_F(HudTest, PositionAndNotchCommands) {
  for (const char* bottom : {"bottom", "Bottom", "BOTTOM"}) {
    reply_json("set_hud_position", std::string(R"({"position":")") + bottom + "\"}");
    EXPECT_TRUE(state.hud->at_bottom.load()) << bottom;
  }
  for (const char* top : {"bottom ", " bottom", "", "top"}) {
    state.hud->at_bottom.store(true);
    reply_json("set_hud_position", std::string(R"({"position":")") + top + "\"}");
    EXPECT_FALSE(state.hud->at_bottom.load()) << "'" << top << "'";
  }
  state.hud->at_bottom.store(true);
  EXPECT_NE(error_of(reply_json("set_hud_position")).find("position"), std::string::npos);
  EXPECT_TRUE(state.hud->at_bottom.load());
  EXPECT_EQ(json_of(reply_json("notch_metrics")), R"({"width":0.0,"height":0.0})");
  EXPECT_NE(error_of(reply_json("show_hud", R"({"message":{"title":"x"}})")).find("kind"),
            std::string::npos);
}

}  // namespace
}  // namespace tarno
