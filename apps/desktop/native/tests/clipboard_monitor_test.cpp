// The monitor thread on the scripted clipboard: one capture per change after the settle, nothing
// again after a restart, own writes dropped, pauses, and the restart command.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "capture/capture_monitor_state.h"
#include "capture/capture_state.h"
#include "capture/monitor.h"
#include "clipboard/writes.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_platform.h"

namespace tarno {
namespace {

using namespace std::chrono_literals;

// Starts the real monitor with the system clock, so the tests wait in real time. The clipboard and
// the event recorder are fakes, and the directory is a fresh one per test, because the monitor
// keeps its sequence file there.
class Monitor : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarno-monitor-XXXXXX").string();
    // mkdtemp replaces the X's in place, which is why the pattern is a modifiable string and is
    // read back afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    state = std::make_unique<AppState>(nullptr);
    state->capture_owner.set(std::string("main"));
  }
  void TearDown() override {
    // Comes before the directory is removed and the members are destroyed, since a running monitor
    // works with all of them.
    stop_clipboard_monitors(*state);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  MonitorContext context() { return {*state, clipboard, events, system_clock(), root}; }
  void start() { start_clipboard_monitor(context()); }
  // A new process: fresh state, the watcher no longer knows when the owner took the clipboard.
  void restart() {
    // Stops the monitor before its state is replaced. The directory stays the same, so the saved
    // sequence is what carries over to the new monitor.
    stop_clipboard_monitors(*state);
    state = std::make_unique<AppState>(nullptr);
    state->capture_owner.set(std::string("main"));
    clipboard.forget_owner_time();
    start();
  }
  // The texts captured until `count` arrived (at most 5 s), and any extra within 300 ms after.
  std::vector<std::string> captured_texts(std::size_t count) {
    std::vector<std::string> texts;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (texts.size() < count && std::chrono::steady_clock::now() < deadline) {
      collect(texts);
      std::this_thread::sleep_for(10ms);
    }
    // Waits on even when the count is reached, so a surplus capture appears in the result and the
    // equality checks mean exactly that many.
    std::this_thread::sleep_for(300ms);
    collect(texts);
    return texts;
  }
  // The texts captured within `wait`.
  std::vector<std::string> nothing_after(std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);
    std::vector<std::string> texts;
    collect(texts);
    return texts;
  }
  void collect(std::vector<std::string>& texts) {
    // take() empties the recorder, so a capture is returned once and later calls see just what is
    // new.
    for (const auto& e : events.take()) {
      if (e.event != "clipboard://changed") continue;
      const auto payload = nlohmann::json::parse(e.payload);
      // A capture without text still adds an entry, so it cannot pass unnoticed as no capture.
      texts.push_back(payload["text"].is_string() ? payload["text"].get<std::string>() : "<none>");
    }
  }

  std::filesystem::path root;
  std::unique_ptr<AppState> state;
  fake::FakeClipboard clipboard;
  fake::FakeEvents events;
};

TEST_F(Monitor, OneCapturePerChangeAndOneForABurst) {
  start();
  // Gives the monitor time to start on the empty clipboard, so that the first offer reaches it as
  // a change.
  std::this_thread::sleep_for(100ms);
  clipboard.offer_text("first");
  EXPECT_EQ(captured_texts(1), std::vector<std::string>{"first"});
  clipboard.offer_text("draft");
  // Much shorter than the settle time, so both offers fall into one burst and the last text is the
  // one captured.
  std::this_thread::sleep_for(10ms);
  clipboard.offer_text("final");
  EXPECT_EQ(captured_texts(1), std::vector<std::string>{"final"});
}

TEST_F(Monitor, ARestartWithTheSameClipboardCapturesNothing) {
  clipboard.offer_text("kept");
  start();  // no sequence file yet: the clipboard is captured once
  EXPECT_EQ(captured_texts(1), std::vector<std::string>{"kept"});
  restart();
  // Longer than the second between two passes, so at least one pass has looked at the unchanged
  // clipboard.
  EXPECT_TRUE(nothing_after(1300ms).empty());
  clipboard.offer_text("new");
  EXPECT_EQ(captured_texts(1), std::vector<std::string>{"new"});

  // Empty, trailing letters, negative, and too large for 64 bits. Each reads as no saved sequence
  // instead of a wrong number.
  for (const char* damaged : {"", "12x", "-1", "99999999999999999999"}) {
    // The unnamed stream closes at the end of the statement, so the text is on disk before it is
    // loaded.
    std::ofstream(root / kClipboardSequenceFile) << damaged;
    EXPECT_EQ(load_clipboard_sequence(root), std::nullopt) << damaged;
  }
  // Surrounding white space and a plus sign are accepted.
  std::ofstream(root / kClipboardSequenceFile) << " +42\n";
  EXPECT_EQ(load_clipboard_sequence(root), 42u);
}

TEST_F(Monitor, OwnWritesAreDroppedButTheSameTextFromElsewhereIsNot) {
  start();
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(
      write_clip_to_clipboard({clipboard, *state, system_clock()}, "mine", std::nullopt).ok());
  EXPECT_TRUE(nothing_after(400ms).empty());
  // The write was read and remembered although no event was sent, so the silence above is not a
  // monitor that missed it.
  EXPECT_EQ(state->capture->last_fingerprint.get().rfind("text:", 0), 0u);
  // The sequence is saved for a dropped write too, so a restart would not take it up as new.
  EXPECT_EQ(load_clipboard_sequence(root), clipboard_sequence(clipboard.owner(), std::nullopt));
  // The first sighting used up the own-write entry, so the same text from another owner is
  // captured.
  clipboard.offer_text("mine");
  EXPECT_EQ(captured_texts(1), std::vector<std::string>{"mine"});
}

TEST_F(Monitor, WhatIsCopiedDuringAPauseIsNeverCaptured) {
  // Paused before the monitor starts, so its first pass already finds capture paused.
  set_capture_paused(*state, system_clock(), true, std::nullopt, std::nullopt);
  start();
  clipboard.offer_text("secret");
  EXPECT_TRUE(nothing_after(1300ms).empty());  // a pass has seen it while paused
  set_capture_paused(*state, system_clock(), false, std::nullopt, std::nullopt);
  // Resuming does not go back to what was seen during the pause; it takes a new change to capture
  // again.
  EXPECT_TRUE(nothing_after(1300ms).empty());
  clipboard.offer_text("after");
  EXPECT_EQ(captured_texts(1), std::vector<std::string>{"after"});
}

TEST_F(Monitor, AnUnsupportedOfferIsReadAgainEverySecond) {
  clipboard.offer({{"application/x-unknown", {1}}});
  start();
  std::this_thread::sleep_for(300ms);
  // Taken after the first look, so a higher count later means that the same offer was read again
  // without a change.
  const auto reads = clipboard.read_count();
  std::this_thread::sleep_for(1200ms);
  EXPECT_GT(clipboard.read_count(), reads);
  EXPECT_TRUE(nothing_after(0ms).empty());
  // Repeated reads without a result are not reported as a stall.
  EXPECT_FALSE(capture_state_snapshot(*state, system_clock()).monitor_stalled);
}

TEST_F(Monitor, ANewGenerationRetiresTheOldMonitor) {
  start();
  // Started again without a stop, so two monitors exist for a moment. If the first kept running,
  // the text below could arrive twice, and the extra wait in captured_texts would show it.
  start();
  std::this_thread::sleep_for(1200ms);  // the first sees the newer generation at its next pass
  clipboard.offer_text("once");
  EXPECT_EQ(captured_texts(1), std::vector<std::string>{"once"});
}

}  // namespace
}  // namespace tarno
