// File-manager actions and the two queues the main window's page drains, with real temporary
// files and the fake platform.
#include "os_integration/explorer_actions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "app/second_launch.h"
#include "bridge_test_support.h"
#include "os_integration/activations.h"
#include "os_integration/os_integration_commands.h"
#include "os_integration/os_integration_state.h"
#include "platform/fake/fake_clipboard.h"
#include "windows/windows.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Background work that runs only when the test says, and re-announcement delays that pass at once.
class HeldWork {
 public:
  // The hooks keep a pointer to this object, so it must outlive the work they receive. Jobs may be
  // queued from another thread, hence the lock.
  HeldWork() {
    set_explorer_work({[this](std::function<void()> job) {
                         std::lock_guard guard(lock_);
                         jobs_.push_back(std::move(job));
                       },
                       [](std::chrono::milliseconds) {}, nullptr});
  }
  // Takes the hooks away again, so that nothing calls into this object after it is gone.
  ~HeldWork() { set_explorer_work({}); }
  // Runs the jobs queued so far (and those they queue); answers how many ran.
  std::size_t run() {
    std::size_t ran = 0;
    for (;;) {
      std::vector<std::function<void()>> jobs;
      {
        // The jobs are moved out under the lock and run after it is released. A job that queues
        // another one takes the same lock, and a std::mutex locked twice by one thread would hang.
        // The loop goes on until a round finds nothing new.
        std::lock_guard guard(lock_);
        jobs.swap(jobs_);
      }
      if (jobs.empty()) return ran;
      for (auto& job : jobs) job();
      ran += jobs.size();
    }
  }

 private:
  std::mutex lock_;
  std::vector<std::function<void()>> jobs_;
};

// Gives each test a temporary folder, a fake clipboard and held background work. An action handed
// over with --explorer-action either queues a request at once or leaves a job, which runs in
// work.run(). What that job passes to the main thread waits for main.run_pending(), so a test has
// to call the two in that order.
class ExplorerTest : public testing::BridgeFixture {
 protected:
  void SetUp() override {
    reset_presented_table_for_tests();
    register_os_integration_commands(registry);
    services.clipboard = &clipboard;
    // mkdtemp writes the final name over the X's, so this must be an array that can be changed and
    // not a pointer to a literal.
    char pattern[] = "/tmp/tarno-explorer-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // With an error code the removal does not throw, so the base fixture's TearDown still runs.
    fs::remove_all(dir, ec);
    BridgeFixture::TearDown();
  }
  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& e : events.take()) names.push_back(e.event);
    return names;
  }
  std::string clipboard_text() {
    const auto bytes = clipboard.read("UTF8_STRING");
    // The marker tells a clipboard that was never written from one that holds empty text.
    return bytes ? std::string(bytes->begin(), bytes->end()) : "(nothing)";
  }

  fake::FakeClipboard clipboard;
  HeldWork work;
  fs::path dir;
};

// The prefix keeps a text for the clipboard apart from a message to the user, even when both have
// the same words.
std::string message_of(const ExplorerOutcome& outcome) {
  if (const auto* m = std::get_if<UserMessage>(&outcome)) return m->text;
  return "(text) " + std::get<ClipboardText>(outcome).text;
}

TEST_F(ExplorerTest, ActionResults) {
  const fs::path text = file("notes.txt", "\xEF\xBB\xBFhello");
  const fs::path folder = dir / "sub";
  fs::create_directory(folder);
  struct Case {
    std::string word;
    fs::path path;
    std::string expected;
  };
  // A folder is answered like a missing file, even for "path", which would not need to read it.
  // The words are matched exactly, so "Save" with a capital is unsupported.
  const Case cases[] = {
      {"path", text, "(text) " + text.string()},   {"path", folder, kMissingOriginal},
      {"hash", dir / "missing", kMissingOriginal}, {"content", folder, kMissingOriginal},
      {"content", text, "(text) hello"},  // the byte-order mark is not part of the text
      {"Save", text, kUnsupportedAction},          {"copy", text, kUnsupportedAction},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(run_explorer_action(c.word, c.path, std::nullopt)), c.expected)
        << c.word << " " << c.path;
  }
}

// The digest is SHA-256 in lower-case hex, and an empty file has one too.
TEST_F(ExplorerTest, HashOfKnownBytes) {
  EXPECT_EQ(file_digest_hex(file("abc", "abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(file_digest_hex(file("empty", "")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(ExplorerTest, RelativeIsTakenUnderTheProfileFolder) {
  const fs::path nested = dir / "a" / "b.txt";
  fs::create_directories(nested.parent_path());
  std::ofstream(nested) << "x";
  const fs::path direct = file("top.txt", "x");
  struct Case {
    fs::path path;
    std::optional<fs::path> home;
    std::string expected;
  };
  // A slash at the end of the profile folder makes no difference, and every path that cannot be
  // made relative falls back to the bare file name without an error.
  const Case cases[] = {
      {nested, dir, "a/b.txt"},
      {direct, dir, "top.txt"},
      {nested, fs::path(dir.string() + "/"), "a/b.txt"},
      {nested, std::nullopt, "b.txt"},            // no profile folder: the file name
      {nested, fs::path("/elsewhere"), "b.txt"},  // outside it: the file name
      // A sibling whose name only begins like the profile folder is not under it.
      {nested, fs::path(dir.string().substr(0, dir.string().size() - 1)), "b.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(run_explorer_action("relative", c.path, c.home)), "(text) " + c.expected)
        << c.path << " under " << (c.home ? c.home->string() : "(none)");
  }
}

TEST_F(ExplorerTest, ContentLimitAndDecoding) {
  // The limit itself still passes; a single byte more is refused.
  const std::string limit(kContentLimit, 'a');
  EXPECT_EQ(message_of(run_explorer_action("content", file("full", limit), std::nullopt)),
            "(text) " + limit);
  EXPECT_EQ(message_of(run_explorer_action("content", file("over", limit + "a"), std::nullopt)),
            kContentTooLarge);
  struct Case {
    std::string bytes;
    std::optional<std::string> text;
  };
  // FF FE means UTF-16 with the low byte first, FE FF the high byte first, and anything else is
  // read as UTF-8. The bytes 3D D8 00 DE are D83D and DE00, and 0x10000 + 0x3D * 0x400 + 0x200 is
  // 0x1F600. The s suffix keeps the zero bytes, at which a plain literal would end. No value means
  // the bytes are not text, while an empty file is valid empty text.
  const Case cases[] = {
      {"\xFF\xFEh\0i\0"s, "hi"},
      {"\xFE\xFF\0h\0i"s, "hi"},
      {"\xFF\xFEh\0i"s, std::nullopt},                    // odd length
      {"\xFF\xFE\x3D\xD8"s, std::nullopt},                // a high surrogate alone
      {"\xFF\xFE\x00\xDC"s, std::nullopt},                // a low surrogate alone
      {"\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},  // a pair: U+1F600
      {"\xEF\xBB\xBF\xC3\xA9"s, "\xC3\xA9"},
      {"\xC3", std::nullopt},  // UTF-8 cut short
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_text_file(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
  }
  EXPECT_EQ(message_of(run_explorer_action("content", file("odd", "\xFF\xFEh\0i"s), std::nullopt)),
            kNotText);
}

TEST_F(ExplorerTest, AFileThatGrowsAfterTheSizeCheckIsRefused) {
  const fs::path grows = file("grows", "small");
  // The third hook is called with the path between the size check and the read. The file passes
  // that check with five bytes and is over the limit when read, so the read must count for itself.
  // This call replaces all of HeldWork's hooks, which is fine because the action is run directly.
  set_explorer_work({nullptr, nullptr, [](const fs::path& p) {
                       std::ofstream(p, std::ios::binary | std::ios::app)
                           << std::string(kContentLimit, 'b');
                     }});
  EXPECT_EQ(message_of(run_explorer_action("content", grows, std::nullopt)), kContentTooLarge);
}

TEST_F(ExplorerTest, SavesAreQueuedWithIdsThatKeepCounting) {
  // Odd numbers ask for a file and even ones for a collection, so the kind of each request shows
  // which one it was.
  for (int i = 1; i <= 17; ++i) {
    EXPECT_TRUE(handle_explorer_action_args(
        services, {"tarno", "--explorer-action", i % 2 ? "save" : "save-collection",
                   "/f" + std::to_string(i)}));
  }
  // A save shows the window within the call itself, with no background job or main-thread work run
  // first.
  EXPECT_TRUE(windows.is_visible("main"));
  const auto answer = reply_json("take_pending_explorer_requests");
  auto requests = nlohmann::json::parse(testing::json_of(answer));
  ASSERT_EQ(requests.size(), 16u);
  // The queue holds 16, so the 17th request pushed out the oldest. The others keep the ids they
  // were given, which is why the first is now 2.
  EXPECT_EQ(requests.front(),
            (nlohmann::json{{"id", 2}, {"kind", "save-to-collection"}, {"payload", "/f2"}}));
  EXPECT_EQ(requests.back(),
            (nlohmann::json{{"id", 17}, {"kind", "save-file"}, {"payload", "/f17"}}));
  EXPECT_EQ(testing::json_of(reply_json("take_pending_explorer_requests")), "[]");
  handle_explorer_action_args(services, {"tarno", "--explorer-action", "save", "/f18"});
  // Draining the queue does not start the count again, so an id is not used for a second request.
  EXPECT_EQ(take_pending_explorer_requests(state).at(0).id, 18u);
}

TEST_F(ExplorerTest, ARequestLeftQueuedIsAnnouncedAgainOnce) {
  queue_explorer_request(services, "save-file", "/kept");
  queue_explorer_request(services, "error", "taken");
  // The page drains the second before the 750 ms pass... by taking everything, then the first
  // comes back, as if it had never been taken.
  auto taken = take_pending_explorer_requests(state);
  // Puts back only the first request, so the second counts as handled when the delayed
  // announcements run.
  state.os_integration->pending_explorer_requests.set({taken.front()});
  events.take();
  // Each request left one job, but only the job whose request is still in the queue sends its
  // event again.
  EXPECT_EQ(work.run(), 2u);
  const auto later = events.take();
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].event, "explorer://save-file");
  // The payload is JSON, so the path carries its own quotes.
  EXPECT_EQ(later[0].payload, "\"/kept\"");
}

TEST_F(ExplorerTest, CoreActionsPutTextOnTheClipboardAndShowNothing) {
  const fs::path f = file("a.txt", "abc");
  EXPECT_TRUE(handle_explorer_action_args(services, {"tarno", "--explorer-action", "hash", f}));
  EXPECT_EQ(work.run(), 1u);
  EXPECT_EQ(clipboard_text(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Nothing was passed to the main thread, so a successful action never touches the window or the
  // page.
  EXPECT_EQ(main.run_pending(), 0u);
  EXPECT_FALSE(windows.is_visible("main"));
  EXPECT_TRUE(events.take().empty());
}

TEST_F(ExplorerTest, AMessageShowsTheMainWindowAndQueuesAnError) {
  EXPECT_TRUE(handle_explorer_action_args(
      services, {"tarno", "--explorer-action", "Save", file("x", "x").string()}));
  // The job finds that the word is unsupported and hands the message to the main thread; only the
  // next step shows the window and queues the error.
  work.run();
  EXPECT_EQ(main.run_pending(), 1u);
  EXPECT_TRUE(windows.is_visible("main"));
  const auto requests = take_pending_explorer_requests(state);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, "error");
  EXPECT_EQ(requests[0].payload, kUnsupportedAction);
  EXPECT_EQ(clipboard_text(), "(nothing)");
}

TEST_F(ExplorerTest, SecondLaunchWithoutAPathDoesNothing) {
  for (const auto& args : {std::vector<std::string>{"tarno", "--explorer-action", "save"},
                           std::vector<std::string>{"tarno", "--explorer-action"}}) {
    on_second_instance(services, args);
    EXPECT_EQ(work.run(), 0u);
    EXPECT_FALSE(windows.is_visible("main"));
    EXPECT_TRUE(take_pending_explorer_requests(state).empty());
    EXPECT_TRUE(events.take().empty());
  }
  // False means that the arguments hold no explorer action, here because they carry a link.
  EXPECT_FALSE(handle_explorer_action_args(services, {"tarno", "tarno://x"}));
}

TEST(ExplorerPathTest, ASecondLaunchsRelativePathIsItsOwn) {
  using V = std::vector<std::string>;
  // A relative path is joined to the folder passed with the arguments and an absolute one stays as
  // it is. Without a path, or without the flag, the arguments come back unchanged, even if one of
  // them looks like a file name.
  EXPECT_EQ(with_absolute_explorer_path({"tarno", "--explorer-action", "hash", "a.txt"}, "/home/u"),
            (V{"tarno", "--explorer-action", "hash", "/home/u/a.txt"}));
  EXPECT_EQ(with_absolute_explorer_path({"tarno", "--explorer-action", "hash", "/x"}, "/home/u"),
            (V{"tarno", "--explorer-action", "hash", "/x"}));
  EXPECT_EQ(with_absolute_explorer_path({"tarno", "--explorer-action", "save"}, "/home/u"),
            (V{"tarno", "--explorer-action", "save"}));
  EXPECT_EQ(with_absolute_explorer_path({"tarno", "a.txt"}, "/home/u"), (V{"tarno", "a.txt"}));
}

TEST_F(ExplorerTest, OnlyExactSchemeLinksAreQueued) {
  const std::vector<std::string> args{"tarno",    "TARNO://x",  "tarno:/x",
                                      "tarno://", "xtarno://y", "tarno://search?q=a"};
  EXPECT_TRUE(queue_pending_activation(services, args));
  EXPECT_EQ(testing::json_of(reply_json("take_pending_activations")),
            R"(["tarno://","tarno://search?q=a"])");
  EXPECT_EQ(testing::json_of(reply_json("take_pending_activations")), "[]");
  EXPECT_FALSE(queue_pending_activation(services, {"tarno", "TARNO://x"}));
  const auto names = event_names();
  // Two links in one launch make one event, and the later call without a usable link adds none.
  EXPECT_EQ(std::count(names.begin(), names.end(), "activation://pending"), 1);
}

}  // namespace
}  // namespace tarno
