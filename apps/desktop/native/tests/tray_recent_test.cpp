// The tray's recent clips on the real encrypted library: which clips are listed, their labels,
// one reload for a burst of writes, a failed reload keeping what was shown, a library that cannot
// be opened, and a chosen clip put back on the clipboard as Tarno's own write.
#include <thread>

#include "clipboard/clipboard_state.h"
#include "library_test_env.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_tray.h"
#include "storage/secure_store_access.h"
#include "tray/recent_clips.h"
#include "tray/tray.h"
#include "tray/tray_state.h"

namespace tarno {
namespace {

using testing_support::ClipRow;
using testing_support::iso_from_now;

class TrayRecentTest : public testing_support::LibraryTest {
 protected:
  fake::FakeTray tray;
  fake::FakeClipboard clipboard;

  void SetUp() override {
    LibraryTest::SetUp();
    reset_tray_flags_for_tests();
    services->tray = &tray;
    services->clipboard = &clipboard;
    ASSERT_TRUE(build_tray(*services, {}).ok());
  }

  void TearDown() override {
    // A reload still waiting must not outlive the services it was given.
    const std::uint64_t started = recent_queries_sent();
    pump_until(
        [&] { return !recent_refresh_pending().load() && recent_reloads_ended() >= started; });
    LibraryTest::TearDown();
  }

  bool pump_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      main.run_pending();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }

  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (int n = 1; n <= 9; ++n) {
      const auto e = tray.entry("recent_" + std::to_string(n));
      out.push_back(e ? (e->enabled ? "+" : "-") + e->label : "(none)");
    }
    return out;
  }

  // Reloads and waits until that reload has ended (the relabelling runs on the main thread, which
  // the reload waits for).
  std::vector<std::string> reload() {
    const std::uint64_t before = recent_reloads_ended();
    refresh_tray_recent_clips(*services);
    EXPECT_TRUE(pump_until([&] { return recent_reloads_ended() > before; }));
    // A reload that stopped waiting for a slow main thread left its relabelling queued.
    main.run_pending();
    return labels();
  }

  static std::vector<std::string> empty_menu() {
    std::vector<std::string> out;
    for (int n = 1; n <= 9; ++n) out.push_back("-" + std::to_string(n) + ". No recent clip");
    return out;
  }
};

TEST_F(TrayRecentTest, AnEmptyLibraryLeavesNineDisabledItems) {
  EXPECT_EQ(reload(), empty_menu());
  EXPECT_TRUE(state->tray->recent_clips.get().empty());
}

TEST_F(TrayRecentTest, OnlyClipsThatMayBeShownAreListedNewestFirst) {
  const std::string big_blob = R"({"id":"b1","mime":"text/plain","size":2000000})";
  std::vector<ClipRow> clips = {
      {.id = "a", .title = "first", .created_at = "2024-01-01T00:00:01.000Z"},
      {.id = "b", .title = "second", .created_at = "2024-01-01T00:00:02.000Z"},
      {.id = "c", .title = "third", .created_at = "2024-01-01T00:00:03.000Z"},
      {.id = "s", .title = "secret", .sensitive = 1, .created_at = "2024-01-01T00:00:04.000Z"},
      {.id = "t",
       .title = "trashed",
       .created_at = "2024-01-01T00:00:05.000Z",
       .deleted_at = "2024-01-02T00:00:00.000Z"},
      // Expired a minute ago, earlier today: gone at once, not at midnight.
      {.id = "e",
       .title = "expired",
       .expires_at = iso_from_now(std::chrono::seconds(-60)),
       .created_at = "2024-01-01T00:00:06.000Z"},
      {.id = "i", .type = "image", .title = "picture", .created_at = "2024-01-01T00:00:07.000Z"},
      {.id = "f", .type = "file", .title = "file", .created_at = "2024-01-01T00:00:08.000Z"},
      {.id = "g",
       .content = "",
       .title = "huge text",
       .created_at = "2024-01-01T00:00:09.000Z",
       .blob = big_blob},
      {.id = "l",
       .type = "link",
       .title = "later",
       .expires_at = iso_from_now(std::chrono::hours(1)),
       .created_at = "2024-01-01T00:00:03.000Z"},
  };
  for (const auto& clip : clips) add(clip);
  auto expected = empty_menu();
  expected[0] = "+1. later";  // same time as "third": the larger id first
  expected[1] = "+2. third";
  expected[2] = "+3. second";
  expected[3] = "+4. first";
  EXPECT_EQ(reload(), expected);
  EXPECT_EQ(state->tray->recent_clips.get().size(), 4u);
}

TEST_F(TrayRecentTest, LabelsCollapseWhiteSpaceAndCutAt44Characters) {
  const std::string forty_four(44, 'x');
  const std::string accented = "é" + std::string(43, 'y');  // 44 characters, 45 bytes
  struct Case {
    nlohmann::json row;
    std::string label;
  };
  const Case cases[] = {
      {{{"title", "  a\n\tb  "}}, "a b"},
      {{{"title", "   "}, {"preview", "from preview"}}, "from preview"},
      {{{"title", "\u00a0\u2003"}, {"preview", ""}}, ""},
      {{{"title", nullptr}, {"preview", nullptr}}, "Clip"},
      {{{"title", 5}}, "Clip"},
      {{{"title", forty_four}}, forty_four},
      {{{"title", forty_four + "z"}}, forty_four + "…"},
      {{{"title", accented}}, accented},
      {{{"title", accented + "é"}}, accented + "…"},
      {{{"title", "one\u2028two\u3000three"}}, "one two three"},
  };
  for (const auto& c : cases) EXPECT_EQ(recent_clip_label(c.row), c.label) << c.row.dump();
  const RecentClip entry = recent_clip_entry({{"content", 3}, {"html", ""}});
  EXPECT_EQ(entry.content, "");
  EXPECT_EQ(entry.html, "");
  EXPECT_EQ(recent_clip_entry({{"content", "x"}}).html, std::nullopt);
  std::string_view text = "aé€𝄞b";
  EXPECT_EQ(take_chars(text, 4), "aé€𝄞");
  EXPECT_EQ(text, "b");
}

TEST_F(TrayRecentTest, ABurstOfWritesCausesOneQueryAfterTheWait) {
  workers->tray_notice->connect(
      [this](const TrayChange& change) { on_tray_change(*services, change); });
  const std::uint64_t before = recent_queries_sent();
  const auto first = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) {
    add({.id = "w" + std::to_string(i),
         .title = "write " + std::to_string(i),
         .created_at = "2024-01-01T00:00:0" + std::to_string(i) + ".000Z"});
  }
  ASSERT_TRUE(pump_until([&] { return recent_queries_sent() > before; }));
  EXPECT_GE(std::chrono::steady_clock::now() - first, kRecentReloadDelay);
  ASSERT_TRUE(pump_until([&] { return labels()[0] == "+1. write 9"; }));
  // Twenty writes (a row and its search row each) were folded into that one reload.
  EXPECT_EQ(recent_queries_sent(), before + 1);
  EXPECT_FALSE(recent_refresh_pending().load());
}

TEST_F(TrayRecentTest, AFailedReloadKeepsTheLabelsAndEntries) {
  add({.id = "a", .content = "kept text", .title = "kept"});
  const auto shown = reload();
  ASSERT_EQ(shown[0], "+1. kept");
  execute("ALTER TABLE clips RENAME TO clips_elsewhere");
  EXPECT_EQ(reload(), shown);
  ASSERT_EQ(state->tray->recent_clips.get().size(), 1u);
  EXPECT_EQ(state->tray->recent_clips.get()[0].content, "kept text");
}

// A library that cannot be opened is no empty library: the tray says so, and that copies wait,
// until a later opening succeeds.
TEST_F(TrayRecentTest, ALibraryThatCannotBeOpenedIsShownUntilItOpens) {
  add({.id = "a", .content = "kept text", .title = "kept"});
  ASSERT_EQ(reload()[0], "+1. kept");
  const std::string key = store->get(kDatabaseKeyEntry).value().value();
  ASSERT_TRUE(store->set(kDatabaseKeyEntry, "not a key").ok());
  ASSERT_TRUE(request_close(writer(), std::chrono::seconds(30)).value().ok());
  ASSERT_TRUE(request_close(reader(), std::chrono::seconds(30)).value().ok());
  ASSERT_FALSE(request_open(writer()).ok());

  std::vector<std::string> unavailable = empty_menu();
  unavailable[0] = std::string("-") + kLibraryUnavailableItem;
  EXPECT_EQ(reload(), unavailable);
  EXPECT_EQ(tray.tooltip(), kLibraryUnavailableTooltip);
  EXPECT_EQ(kLibraryUnavailableItem,
            "Library can’t be opened · the last 16 copies are kept until it opens");
  EXPECT_TRUE(state->tray->recent_clips.get().empty());

  ASSERT_TRUE(store->set(kDatabaseKeyEntry, key).ok());
  ASSERT_TRUE(request_open(writer()).ok());
  EXPECT_EQ(reload()[0], "+1. kept");
  EXPECT_EQ(tray.tooltip(), kTrayTooltip);
}

TEST_F(TrayRecentTest, ChoosingAnItemPutsItsTextAndHtmlOnTheClipboardAsOurOwnWrite) {
  add({.id = "p",
       .content = "just text",
       .title = "plain",
       .created_at = "2024-01-01T00:00:01.000Z"});
  add({.id = "h",
       .content = "bold text",
       .title = "rich",
       .created_at = "2024-01-01T00:00:02.000Z",
       .html = "<b>bold</b> text"});
  reload();
  tray.choose("recent_+1");
  EXPECT_EQ(clipboard.read("text/html").value_or(std::vector<std::uint8_t>{}),
            std::vector<std::uint8_t>(
                {'<', 'b', '>', 'b', 'o', 'l', 'd', '<', '/', 'b', '>', ' ', 't', 'e', 'x', 't'}));
  const auto text = clipboard.read("UTF8_STRING");
  ASSERT_TRUE(text);
  EXPECT_EQ(std::string(text->begin(), text->end()), "bold text");
  EXPECT_FALSE(state->clipboard->own_writes.get().empty());
  tray.choose("recent_2");
  const auto plain = clipboard.read("UTF8_STRING");
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), "just text");
  EXPECT_FALSE(clipboard.read("text/html"));
  // Past the end, zero or no number: the clipboard stays as it is.
  const auto changes = clipboard.change_count();
  for (const char* id : {"recent_3", "recent_0", "recent_x"}) tray.choose(id);
  EXPECT_EQ(clipboard.change_count(), changes);
}

}  // namespace
}  // namespace tarno
