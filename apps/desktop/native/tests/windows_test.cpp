// Window commands, the presented state, and the custom title bar's hit test.
#include "windows/windows.h"

#include <cmath>
#include <limits>

#include "bridge_test_support.h"
#include "windows/caption.h"

namespace tarno {
namespace {

using testing::json_of;

// Runs the window commands and the main window's show, hide and minimise paths against fake
// windows, and reads back the events that pages would receive. Some tests call commands by name as
// a page does, others call the core functions directly; both act on the same services, windows and
// state. Taking the events empties the list, so a test takes them after its set-up to judge only
// what follows. The later tests set caption regions, then check which part of the title bar a
// point falls on.
class WindowsTest : public testing::BridgeFixture {
 protected:
  void SetUp() override {
    // The table of presented states lives outside the fixture. Left over from an earlier test, it
    // could make a first report look like no change, and its event would not be sent.
    reset_presented_table_for_tests();
    register_window_commands(registry);
  }
  // An unknown command gives a text of its own, so a comparison fails with a readable reason. The
  // window argument says which page is calling.
  std::string call_json(const std::string& name, const std::string& args = "{}",
                        const std::string& window = "main") {
    auto answer = call(name, JsonBody{args}, {}, window);
    return answer ? json_of(answer->reply) : "(no such command)";
  }
  // What a press at the point means to the window, from the regions it keeps.
  CaptionHit hit_on(std::string_view label, int x, int y) {
    const auto regions = windows.caption_regions(label);
    return regions ? hit_test(*regions, x, y) : CaptionHit::None;
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    // Each event becomes name@target, with * as the target for every window.
    for (const auto& e : events.take()) names.push_back(e.event + "@" + e.target);
    return names;
  }
};

TEST_F(WindowsTest, ShowingTwiceAnnouncesTheShownWindowOnce) {
  EXPECT_EQ(call_json("open_main_window"), "null");
  EXPECT_TRUE(windows.is_visible("main"));
  EXPECT_EQ(event_names(),
            (std::vector<std::string>{"tarno://presented@main", "navigate://window-shown@*"}));
  EXPECT_EQ(call_json("open_main_window"), "null");
  EXPECT_TRUE(event_names().empty());
}

TEST_F(WindowsTest, AMinimisedButVisibleWindowIsNotAnnouncedAsShown) {
  windows.show("main");
  windows.set_minimized("main", true);
  set_window_presented(services, "main", false);
  events.take();
  show_main_window(services);
  EXPECT_FALSE(windows.is_minimized("main"));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"tarno://presented@main"}));
}

TEST_F(WindowsTest, MinimisingAndRestoringTheMainWindowTellItsPage) {
  show_main_window(services);
  events.take();
  const auto resized = [&] {
    // The Resized event carries no state here: the handler reads it from the window and sends only
    // a difference from the last report.
    EXPECT_TRUE(handle_window_event(services, "main", WindowEvent::Resized));
    std::vector<std::string> sent;
    for (const auto& e : events.take()) sent.push_back(e.event + "@" + e.target + " " + e.payload);
    return sent;
  };
  windows.set_minimized("main", true);
  EXPECT_EQ(resized(), std::vector<std::string>{"tarno://presented@main false"});
  EXPECT_EQ(resized(), std::vector<std::string>{}) << "no change, nothing sent";
  windows.set_minimized("main", false);
  EXPECT_EQ(resized(), std::vector<std::string>{"tarno://presented@main true"});
  // Hidden by its own page rather than by the core: the page learns it the same way.
  windows.hide("main");
  EXPECT_EQ(resized(), std::vector<std::string>{"tarno://presented@main false"});
}

// Three reports give two events: false for strip, then true for main, whose repeat is dropped.
TEST_F(WindowsTest, PresentedStateIsSentOnChangesOnly) {
  set_window_presented(services, "strip", false);  // first report always sends
  set_window_presented(services, "main", true);
  set_window_presented(services, "main", true);
  const auto sent = events.take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "strip");
  EXPECT_EQ(sent[0].payload, "false");
  EXPECT_EQ(sent[1].payload, "true");
}

// The reply depends on the calling window: strip follows state.strip_visible, while main must be
// both visible and not minimised.
TEST_F(WindowsTest, WindowPresentedAnswersPerCaller) {
  state.strip_visible = true;
  EXPECT_EQ(call_json("window_presented", "{}", "strip"), "true");
  EXPECT_EQ(call_json("window_presented", "{}", "toast"), "false");
  EXPECT_EQ(call_json("window_presented", "{}", "main"), "false");
  windows.show("main");
  EXPECT_EQ(call_json("window_presented", "{}", "main"), "true");
  windows.set_minimized("main", true);
  EXPECT_EQ(call_json("window_presented", "{}", "main"), "false");
}

// The first case also brings the presented and window-shown events, since main starts hidden,
// while later cases find it shown. That is why the loop checks only the last event. For
// open_updates the payload is false while downloading and true for the other statuses tried;
// fields absent from a library target come back as null.
TEST_F(WindowsTest, NavigationCommandsShowTheMainWindowThenTellThePages) {
  struct Case {
    std::string command, args, status, event, payload;
  };
  const Case cases[] = {
      {"open_settings", "{}", "idle", "navigate://settings", "null"},
      {"open_new_clip", "{}", "idle", "hotkey://create-clip", "null"},
      {"open_updates", "{}", "downloading", "navigate://updates", "false"},
      {"open_updates", "{}", "idle", "navigate://updates", "true"},
      {"open_updates", "{}", "upToDate", "navigate://updates", "true"},
      {"open_updates", "{}", "failed", "navigate://updates", "true"},
      {"open_library", R"({"target":{}})", "idle", "navigate://library",
       R"({"collectionId":null,"search":null,"stack":null})"},
      {"open_library", R"({"target":{"collectionId":"c1","stack":true}})", "idle",
       "navigate://library", R"({"collectionId":"c1","search":null,"stack":true})"},
  };
  for (const auto& c : cases) {
    state.update_status.set(c.status);
    EXPECT_EQ(call_json(c.command, c.args), "null") << c.command;
    EXPECT_TRUE(windows.is_visible("main"));
    const auto sent = events.take();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().event, c.event);
    EXPECT_EQ(sent.back().payload, c.payload) << c.command << " " << c.status;
  }
  EXPECT_NE(call_json("open_library", R"({"target":[]})").find("invalid length 0"),
            std::string::npos);
}

TEST_F(WindowsTest, ANewClipRequestShowsTheMainWindowThenTellsEveryWindow) {
  EXPECT_EQ(request_new_clip(services), std::nullopt);
  EXPECT_TRUE(windows.is_visible("main"));
  EXPECT_EQ(event_names(),
            (std::vector<std::string>{"tarno://presented@main", "navigate://window-shown@*",
                                      "hotkey://create-clip@*"}));
  // The window already shown: only the request itself.
  EXPECT_EQ(request_new_clip(services), std::nullopt);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"hotkey://create-clip@*"}));
}

TEST_F(WindowsTest, TheEndpointExecuteAnswerKeepsEveryNumberWhole) {
  // These extremes lie beyond 2^53, above which a double cannot hold every integer, so a detour
  // through floating point would change the digits.
  const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
  const std::int64_t low = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(encode_cli_execute_result(3, -1, 7).dump(),
            R"({"lastInsertId":-1,"revision":7,"rowsAffected":3})");
  EXPECT_EQ(encode_cli_execute_result(big, low, big).dump(),
            R"({"lastInsertId":-9223372036854775808,"revision":18446744073709551615,)"
            R"("rowsAffected":18446744073709551615})");
}

TEST_F(WindowsTest, AHiddenPageAsksItsWebViewToGiveMemoryBack) {
  EXPECT_EQ(call_json("purge_webview_memory", "{}", "main"), "null");
  EXPECT_EQ(windows.released(), std::vector<std::string>{"main"});
}

TEST_F(WindowsTest, ClosingTheMainWindowOnlyHidesIt) {
  show_main_window(services);
  // The same event takes two paths: main is hidden and the handler returns false, while toast's
  // request returns true.
  EXPECT_FALSE(handle_window_event(services, "main", WindowEvent::CloseRequested));
  EXPECT_FALSE(windows.is_visible("main"));
  EXPECT_TRUE(handle_window_event(services, "toast", WindowEvent::CloseRequested));
}

TEST_F(WindowsTest, QuitEndsTheLoop) {
  EXPECT_EQ(call_json("quit_app"), "null");
  EXPECT_TRUE(windows.quit_requested);
}

TEST_F(WindowsTest, ShellCapabilitiesAreHonestForLinux) {
  EXPECT_EQ(
      call_json("windows_shell_capabilities"),
      R"({"captionHitTesting":true,"snapLayouts":false,"systemBackdrop":false,"packageIdentity":false})");
}

// ---- the custom title bar ----

constexpr const char* kRegions =
    R"({"minimize":[800,0,846,32],"maximize":[846,0,892,32],"close":[880,0,938,32],)"
    R"("drag":[0,0,300,32],"scaleFactor":2%s})";

// The extra text lands straight after the scale factor, so it must begin with a comma unless it is
// empty. The result is wrapped in the regions key that the command requires.
std::string regions_with(const std::string& extra) {
  char buf[512];
  std::snprintf(buf, sizeof buf, kRegions, extra.c_str());
  return std::string(R"({"regions":)") + buf + "}";
}

// Right and bottom edges lie outside a rectangle: 937,31 is in close, but 938,10 and 900,32 are
// not. Close and maximize overlap from x 880 to 891, where close wins, so 885 is Close and 879 is
// Maximize. Points are compared with the rectangles as sent, without dividing by the scale factor
// of 2.
TEST_F(WindowsTest, HitTestFollowsTheRegionsInOrder) {
  ASSERT_EQ(call_json("set_windows_caption_regions", regions_with("")), "true");
  struct Case {
    int x, y;
    CaptionHit expected;
  };
  const Case cases[] = {
      {937, 31, CaptionHit::Close},   {938, 10, CaptionHit::None},
      {900, 32, CaptionHit::None},    {885, 5, CaptionHit::Close},  // close beats maximize
      {879, 5, CaptionHit::Maximize}, {800, 0, CaptionHit::Minimize},
      {0, 0, CaptionHit::Caption},    {299, 31, CaptionHit::Caption},
      {300, 10, CaptionHit::None},    {500, 10, CaptionHit::None},  // no dragRight given
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hit_on("main", c.x, c.y), c.expected) << c.x << "," << c.y;
  }
  EXPECT_EQ(hit_on("strip", 0, 0), CaptionHit::None);
}

TEST_F(WindowsTest, BadRegionsAnswerFalseAndKeepTheEarlierOnes) {
  ASSERT_EQ(call_json("set_windows_caption_regions", regions_with(",\"dark\":true")), "true");
  EXPECT_TRUE(windows.dark("main"));
  // In turn: no regions, a string, a missing close button, a scale factor of zero, a negative one,
  // and a drag area whose left edge 301 lies past its right edge 300. The replace lengths 15 and
  // 12 match the text found, so the rest of the JSON stays well formed.
  const std::string refused[] = {
      R"({"regions":null})",
      R"({"regions":"x"})",
      R"({"regions":{"minimize":[0,0,1,1],"maximize":[0,0,1,1],"drag":[0,0,1,1],"scaleFactor":1}})",
      regions_with("").replace(regions_with("").find("\"scaleFactor\":2"), 15, "\"scaleFactor\":0"),
      regions_with("").replace(regions_with("").find("\"scaleFactor\":2"), 15,
                               "\"scaleFactor\":-1"),
      regions_with("").replace(regions_with("").find("[0,0,300,32]"), 12, "[301,0,300,32]"),
  };
  for (const auto& args : refused) {
    EXPECT_EQ(call_json("set_windows_caption_regions", args), "false") << args;
  }
  EXPECT_EQ(hit_on("main", 10, 10), CaptionHit::Caption);
  EXPECT_TRUE(windows.dark("main"));
  // Leaving the argument out altogether is answered with an error, not with the false that a bad
  // value gets.
  EXPECT_EQ(call_json("set_windows_caption_regions"),
            "(error: invalid args `regions` for "
            "command `set_windows_caption_regions`: "
            "command set_windows_caption_regions "
            "missing required key regions)");
}

TEST(CaptionTest, ValidationTable) {
  // Rectangles left at their defaults pass, so at first the scale factor alone decides.
  CaptionRegions r;
  r.scale_factor = 2;
  EXPECT_TRUE(caption_regions_valid(r));
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()}) {
    r.scale_factor = bad;
    EXPECT_FALSE(caption_regions_valid(r)) << bad;
  }
  r.scale_factor = 1;
  r.drag = {5, 0, 5, 10};  // empty is accepted
  EXPECT_TRUE(caption_regions_valid(r));
  EXPECT_EQ(hit_test(r, 5, 5), CaptionHit::None);
  // Equal edges passed above and merely contain no point; a left edge past the right one is
  // refused.
  r.drag = {6, 0, 5, 10};
  EXPECT_FALSE(caption_regions_valid(r));
  // Each window keeps its own regions; a refused set leaves them as they were.
  fake::FakeWindows windows;
  r.drag = {5, 0, 5, 10};
  ASSERT_TRUE(windows.set_caption_regions("main", r));
  EXPECT_EQ(windows.caption_regions("main")->drag, (PhysicalRect{5, 0, 5, 10}));
  EXPECT_FALSE(windows.caption_regions("strip").has_value());
}

}  // namespace
}  // namespace tarno
