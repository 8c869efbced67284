// The paste commands on the fake clipboard and keyboard: what is written, what is typed, and what
// the page is told.
#include "paste/paste_commands.h"

#include <algorithm>

#include "bridge_test_support.h"
#include "core/diagnostic_log.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_desktop.h"
#include "windows/windows.h"

namespace tarno {
namespace {

using testing::error_of;
using testing::json_of;

// The editor's pid ties the window made in SetUp to later set_elevation calls, so a test can
// change how the window in front is treated without adding another.
constexpr std::uint32_t kEditor = 4001;
// A 1×1 PNG.
constexpr const char* kPixel =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

class PasteCommandsTest : public testing::BridgeFixture {
 protected:
  fake::FakeDesktop desktop;
  fake::FakeKeys keys;
  fake::FakeClipboard clipboard;

  void SetUp() override {
    reset_presented_table_for_tests();
    // The log rings outlive a single test, so they are emptied here; otherwise a line left by an
    // earlier test could satisfy logged().
    reset_diagnostic_rings_for_tests();
    services.foreground = &desktop;
    services.keys = &keys;
    services.clipboard = &clipboard;
    register_paste_commands(registry);
    WindowFacts editor;
    editor.pid = kEditor;
    editor.visible = true;
    desktop.add(1, editor);
    desktop.set_foreground(1);
  }

  // Runs the command while the test's thread serves as the main thread the paste waits for.
  CallReply paste(std::string name, std::string args, std::string window = "strip") {
    // The call needs its own thread: made directly, it would wait for main-thread work that only
    // this thread can run. Capturing by reference holds because get() is reached before the
    // arguments go out of scope. A missing answer becomes an error reply, so the caller's
    // comparison fails instead of reading an empty optional.
    auto answer = std::async(std::launch::async, [&] {
      auto a = call(std::move(name), JsonBody{std::move(args)}, {}, std::move(window));
      return a ? a->reply : CallReply{ErrorReply{"(no answer)"}};
    });
    // The short wait paces the loop, and work posted at any moment before the answer is run on the
    // next turn.
    while (answer.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
      main.run_pending();
    }
    return answer.get();
  }

  // Gives nullopt when the target is not offered, which keeps that case apart from a target
  // holding empty bytes.
  std::optional<std::string> clipboard_target(const char* target) {
    auto bytes = clipboard.read(target);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  }

  // Counts the downs alone, so a press and its release make one. The total runs over all pastes in
  // the test.
  std::size_t left_presses() {
    const auto sent = keys.sent();
    return static_cast<std::size_t>(std::count(sent.begin(), sent.end(), "Left down"));
  }

  bool logged(std::string_view text) {
    const auto lines = diagnostic_log_lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
};

TEST_F(PasteCommandsTest, PlainTextWritesNoHtmlAndTheLogStillSaysItCame) {
  EXPECT_EQ(json_of(paste("paste_text", R"({"text":"a😀c","html":"<b>x</b>","plainText":true})")),
            "null");
  EXPECT_EQ(clipboard_target("UTF8_STRING"), std::optional<std::string>("a😀c"));
  EXPECT_EQ(clipboard_target("text/html"), std::nullopt);
  EXPECT_EQ(keys.sent(),
            (std::vector<std::string>{"Control down", "V down", "V up", "Control up"}));
  // The count is by code point: "a😀c" gives 3, though it is 6 bytes in UTF-8 and 4 units in
  // UTF-16.
  EXPECT_TRUE(
      logged("paste command received: textChars=3 hasHtml=true plainText=true "
             "cursorOffset=none"));
  EXPECT_TRUE(logged("paste clipboard write succeeded"));

  EXPECT_EQ(json_of(paste("paste_text", R"({"text":"t","html":"<i>t</i>","plainText":false})")),
            "null");
  EXPECT_EQ(clipboard_target("text/html"), std::optional<std::string>("<i>t</i>"));
}

TEST_F(PasteCommandsTest, TheCursorOffsetIsHonouredUpTo2048) {
  // Longer than either offset, so the text's own length cannot be what limits the presses.
  const std::string text(3000, 'a');
  EXPECT_EQ(json_of(paste("paste_text",
                          R"({"text":")" + text + R"(","plainText":true,"cursorOffset":2048})")),
            "null");
  EXPECT_EQ(left_presses(), 2048u);
  EXPECT_EQ(json_of(paste("paste_text",
                          R"({"text":")" + text + R"(","plainText":true,"cursorOffset":2049})")),
            "null");
  // Unchanged from the first paste: 2049 is not cut down to 2048, which would bring the total to
  // 4096. The caret stays put and the paste still succeeds.
  EXPECT_EQ(left_presses(), 2048u);
  EXPECT_TRUE(logged("cursorOffset=2049"));
}

TEST_F(PasteCommandsTest, BadArgumentsAndAFailedWriteTypeNothing) {
  EXPECT_NE(error_of(paste("paste_text", R"({"text":"x","plainText":true,"cursorOffset":-1})"))
                .find("cursorOffset"),
            std::string::npos);
  clipboard.fail_writes("the selection could not be taken");
  EXPECT_EQ(error_of(paste("paste_text", R"({"text":"x","plainText":true})")),
            "Clipboard write failed: the selection could not be taken");
  // Covers both calls. The clipboard is written before the keystroke, so a failed write must stop
  // the typing, or the target would receive whatever the clipboard held before.
  EXPECT_TRUE(keys.sent().empty());
  EXPECT_EQ(clipboard_target("UTF8_STRING"), std::nullopt);
}

TEST_F(PasteCommandsTest, AnotherUsersWindowGetsTheClipOnTheClipboardOnly) {
  desktop.set_elevation(kEditor, Elevation::Elevated);
  EXPECT_EQ(error_of(paste("paste_text", R"({"text":"secret","plainText":true})")),
            kPasteUnavailable);
  // The write comes before the keystroke is refused, so the text stays on the clipboard although
  // the reply is an error.
  EXPECT_EQ(clipboard_target("UTF8_STRING"), std::optional<std::string>("secret"));
  EXPECT_TRUE(keys.sent().empty());
  EXPECT_TRUE(logged("paste Ctrl+V injection result: false"));
}

TEST_F(PasteCommandsTest, PicturesArePastedOrCopiedAndBadOnesRefused) {
  EXPECT_EQ(json_of(paste("copy_image_data_url", std::string(R"({"dataUrl":")") + kPixel + "\"}")),
            "null");
  EXPECT_TRUE(clipboard_target("image/png").has_value());
  EXPECT_TRUE(keys.sent().empty());
  EXPECT_EQ(json_of(paste("paste_image_data_url", std::string(R"({"dataUrl":")") + kPixel + "\"}")),
            "null");
  // One Ctrl+V is four key events, and the copy before it added none.
  EXPECT_EQ(keys.sent().size(), 4u);
  EXPECT_EQ(error_of(paste("paste_image_data_url", R"({"dataUrl":"not a data url"})")),
            "Expected a data URL with base64 image data");
  EXPECT_EQ(keys.sent().size(), 4u);
}

TEST_F(PasteCommandsTest, APasteFromTheMainWindowHidesIt) {
  // Shown first, so that the final check proves the paste hid it.
  windows.show("main");
  EXPECT_EQ(json_of(paste("paste_text", R"({"text":"x","plainText":true})", "main")), "null");
  EXPECT_FALSE(windows.is_visible("main"));
}

}  // namespace
}  // namespace tarno
