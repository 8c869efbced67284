// The capture pause and its file, the status record, ownership and outcome reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bridge/encode.h"
#include "capture/capture_monitor_state.h"
#include "capture/capture_state.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_platform.h"

namespace tarno {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Only `root` exists after SetUp. `folder` is left for the code under test to create, so a pause
// that reaches its file also shows that the folder was made.
class CaptureStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarno-capture-XXXXXX").string();
    // mkdtemp writes the real name into the string's own buffer, so `root` can be taken from it
    // only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    folder = root / "com.tarno.desktop";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  // A missing file reads as an empty string, so a check for text that is not empty also shows that
  // the file exists.
  std::string pause_file() {
    std::ifstream in(folder / kCapturePauseFile);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write_pause_file(const std::string& text) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / kCapturePauseFile) << text;
  }
  std::string json(const CaptureState& s) { return bridge::encode_reply(s).value(); }

  std::filesystem::path root;
  std::filesystem::path folder;
  AppState state{nullptr};
  // Moves only when a test advances it, so limits can be met to the exact second or millisecond.
  fake::FakeClock clock;
  fake::FakeEvents events;
};

TEST_F(CaptureStateTest, ATimedPauseCountsDownAndEnds) {
  set_capture_paused(state, clock, true, 15, folder);
  auto s = capture_state_snapshot(state, clock);
  EXPECT_EQ(json(s),
            "{\"paused\":true,\"pausedForMinutes\":15,\"clipboardAccess\":\"granted\","
            "\"monitorStalled\":false,\"lastCaptureAt\":null,\"currentSourceApp\":null,"
            "\"ignoredReason\":null,\"pausedReason\":\"timer\"}");
  // The file holds the end as wall-clock time and not the minutes left: 15 minutes are 900,000 ms
  // after now. A later process can work out the rest from that.
  EXPECT_EQ(pause_file(), "{\"paused\":true,\"resumeAtMs\":" +
                              std::to_string(clock.unix_ms() + 15 * 60'000) + "}");
  // Only the owner may read and write the file; any further permission bit fails the comparison.
  EXPECT_EQ(std::filesystem::status(folder / kCapturePauseFile).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The minutes left are rounded up. After 14:30 there are 30 seconds left and after 14:59 one
  // second, and both read as 1. Only at 15:00 does the value become 0.
  clock.advance(minutes(14) + seconds(30));
  EXPECT_EQ(capture_state_snapshot(state, clock).paused_for_minutes, 1u);
  clock.advance(seconds(29));
  EXPECT_EQ(capture_state_snapshot(state, clock).paused_for_minutes, 1u);
  clock.advance(seconds(1));
  EXPECT_EQ(capture_state_snapshot(state, clock).paused_for_minutes, 0u);
  EXPECT_TRUE(capture_state_snapshot(state, clock).paused);  // only the monitor ends it
  // Here the two answers part: the snapshot still shows the stored pause, while this check
  // compares the end with the clock and finds it over.
  EXPECT_FALSE(is_capture_paused(state, clock));
  EXPECT_EQ(capture_state_snapshot(state, clock).paused_reason, std::nullopt);
  EXPECT_FALSE(pause_file().empty());  // the file waits for the next start
}

TEST_F(CaptureStateTest, APauseWithoutEndAndResuming) {
  set_capture_paused(state, clock, true, std::nullopt, folder);
  auto s = capture_state_snapshot(state, clock);
  EXPECT_EQ(s.paused_reason, "manual");
  EXPECT_EQ(s.paused_for_minutes, std::nullopt);
  EXPECT_EQ(pause_file(), "{\"paused\":true,\"resumeAtMs\":null}");
  // The 5 minutes have no effect when the pause is being lifted. The file must go too, or the next
  // start would pause again.
  set_capture_paused(state, clock, false, 5, folder);
  EXPECT_FALSE(capture_state_snapshot(state, clock).paused);
  EXPECT_FALSE(std::filesystem::exists(folder / kCapturePauseFile));
}

// Minutes beyond what the clocks can hold pause without end instead of overflowing.
TEST_F(CaptureStateTest, MinutesTooLargeForTheClockPauseWithoutEnd) {
  // The monotonic clock counts nanoseconds in 64 bits: about 292 years.
  for (std::uint64_t minutes : {std::uint64_t{UINT64_MAX}, std::uint64_t{UINT64_MAX / 60'000 + 1},
                                std::uint64_t{4'294'967'295u}, std::uint64_t{160'000'000}}) {
    // 160,000,000 minutes are 9.6e18 ns, just over the 9.22e18 that a signed 64-bit count holds.
    // UINT64_MAX / 60,000 + 1 fails earlier: times 60,000 it would wrap around to 8,384 ms, a
    // pause of about eight seconds.
    set_capture_paused(state, clock, true, minutes, folder);
    const auto s = capture_state_snapshot(state, clock);
    EXPECT_TRUE(s.paused) << minutes;
    EXPECT_EQ(s.paused_reason, "manual") << minutes;
    EXPECT_TRUE(is_capture_paused(state, clock)) << minutes;
    EXPECT_EQ(pause_file(), "{\"paused\":true,\"resumeAtMs\":null}") << minutes;
  }
  // The near side of the limit: 100,000,000 minutes are 6e18 ns, which still fits, so this stays a
  // timed pause with its full count.
  set_capture_paused(state, clock, true, 100'000'000, folder);
  EXPECT_EQ(capture_state_snapshot(state, clock).paused_reason, "timer");
  EXPECT_EQ(capture_state_snapshot(state, clock).paused_for_minutes, 100'000'000u);
}

TEST_F(CaptureStateTest, ARestartRestoresWhatIsLeftOfThePause) {
  set_capture_paused(state, clock, true, 15, folder);
  clock.advance(minutes(5));
  // A new AppState with the same clock and folder plays the part of a restarted process, which
  // knows the pause from the file alone.
  AppState restarted(nullptr);
  load_capture_pause(restarted, clock, folder);
  EXPECT_EQ(capture_state_snapshot(restarted, clock).paused_for_minutes, 10u);

  // Sixteen minutes have now passed since a pause of 15 began. Loading finds the end in the past,
  // so it neither pauses nor leaves the file behind.
  clock.advance(minutes(11));
  AppState late(nullptr);
  load_capture_pause(late, clock, folder);
  EXPECT_FALSE(capture_state_snapshot(late, clock).paused);
  EXPECT_FALSE(std::filesystem::exists(folder / kCapturePauseFile));
}

// A file that does not clearly say paused is dropped and capture runs. If it says paused but its
// end is missing, negative or a fraction, the pause holds without end and the file is kept, so a
// damaged end time does not resume capture.
TEST_F(CaptureStateTest, PauseFilesAtStart) {
  struct Case {
    const char* text;
    bool paused;
    bool kept;
  };
  const Case cases[] = {
      {"{\"paused\":false,\"resumeAtMs\":null}", false, false},
      {"not json", false, false},
      {"[true]", false, false},
      {"{\"paused\":true}", true, true},
      {"{\"paused\":true,\"resumeAtMs\":-5}", true, true},
      {"{\"paused\":true,\"resumeAtMs\":1.5}", true, true},
  };
  for (const Case& c : cases) {
    write_pause_file(c.text);
    AppState fresh(nullptr);
    load_capture_pause(fresh, clock, folder);
    const auto s = capture_state_snapshot(fresh, clock);
    EXPECT_EQ(s.paused, c.paused) << c.text;
    if (c.paused) {
      EXPECT_EQ(s.paused_reason, "manual") << c.text;
    }
    EXPECT_EQ(std::filesystem::exists(folder / kCapturePauseFile), c.kept) << c.text;
  }
}

TEST_F(CaptureStateTest, TheMonitorIsStalledOnlyWhenNotPaused) {
  // No monitor runs in this test, so its last tick is written by hand.
  state.capture->status.with([&](CaptureStatus& s) { s.last_monitor_tick = clock.now(); });
  clock.advance(milliseconds(2'000));
  EXPECT_FALSE(capture_state_snapshot(state, clock).monitor_stalled);
  // Exactly 2,000 ms without a tick is still accepted; 2,001 ms is the first value that counts as
  // stalled.
  clock.advance(milliseconds(1));
  EXPECT_TRUE(capture_state_snapshot(state, clock).monitor_stalled);
  // The tick is still 2,001 ms old after this, so only the pause can turn the stalled flag off.
  set_capture_paused(state, clock, true, std::nullopt, std::nullopt);
  EXPECT_FALSE(capture_state_snapshot(state, clock).monitor_stalled);
}

TEST_F(CaptureStateTest, TheFirstWindowToClaimOwnsCaptureAndGetsTheBuffer) {
  ClipPayload waiting;
  waiting.mime = "text/plain";
  state.pending_payloads.set({waiting});
  const auto strip = claim_capture_owner(state, "strip");
  EXPECT_TRUE(strip.is_owner);
  EXPECT_EQ(strip.pending.size(), 1u);
  const auto main = claim_capture_owner(state, "main");
  EXPECT_EQ(bridge::encode_reply(main).value(), "{\"isOwner\":false,\"pending\":[]}");
  // The first claim took the buffer with it. A repeated claim by the owner succeeds and hands over
  // what has been buffered since, here two payloads.
  state.pending_payloads.set({waiting, waiting});
  EXPECT_EQ(claim_capture_owner(state, "strip").pending.size(), 2u);
}

// A report with a reason stores the reason and leaves the capture time alone. One without a reason
// sets the time to now and clears the earlier reason.
TEST_F(CaptureStateTest, OutcomeReportsSetTheStatusAndAnnounceIt) {
  auto ignored =
      report_capture_outcome(state, clock, events, std::string("code"), std::string("rule"));
  EXPECT_EQ(ignored.last_capture_at, std::nullopt);
  EXPECT_EQ(ignored.ignored_reason, "rule");
  EXPECT_EQ(ignored.current_source_app, "code");
  auto stored = report_capture_outcome(state, clock, events, std::nullopt, std::nullopt);
  EXPECT_EQ(stored.last_capture_at, static_cast<std::uint64_t>(clock.unix_ms()));
  EXPECT_EQ(stored.ignored_reason, std::nullopt);
  // Two reports must give two events. The payload of the second has to equal the state that its
  // call returned, so listeners and the caller see the same record.
  const auto sent = events.take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].event, "capture://changed");
  EXPECT_EQ(sent[1].target, "*");
  EXPECT_EQ(sent[1].payload, json(stored));
}

}  // namespace
}  // namespace tarno
