// The paste keystroke on the fake keyboard: released modifiers, the elevation refusal, the stack's
// V alone, terminals' own paste keys, the cursor's Left presses counted as the caret moves, and
// the main-thread pass.
#include "paste/injection.h"

#include <unistd.h>

#include "bridge_test_support.h"
#include "paste_target/paste_target_state.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_desktop.h"
#include "windows/windows.h"

namespace tarno {
namespace {

using Keys = std::vector<std::string>;
const Keys kCtrlV{"Control down", "V down", "V up", "Control up"};
constexpr std::uint32_t kEditor = 4001;

class PasteInjectionTest : public testing::BridgeFixture {
 protected:
  fake::FakeDesktop desktop;
  fake::FakeKeys keys;

  void SetUp() override {
    reset_presented_table_for_tests();
    services.foreground = &desktop;
    services.keys = &keys;
    WindowFacts editor;
    editor.pid = kEditor;
    editor.visible = true;
    desktop.add(1, editor);
    desktop.set_foreground(1);
  }
};

TEST_F(PasteInjectionTest, CtrlVIsTypedWhenNothingIsHeld) {
  EXPECT_TRUE(inject_ctrl_v(services));
  EXPECT_EQ(keys.sent(), kCtrlV);
}

TEST_F(PasteInjectionTest, ModifiersStillHeldAreReleasedBeforeCtrlV) {
  keys.hold({.shift = true, .control = true});
  EXPECT_TRUE(inject_ctrl_v(services));
  Keys expected{"Shift up", "Alt up", "Control up"};
  expected.insert(expected.end(), kCtrlV.begin(), kCtrlV.end());
  EXPECT_EQ(keys.sent(), expected);
}

TEST_F(PasteInjectionTest, NothingIsTypedIntoAnotherUsersWindowOrWithoutASynthesiser) {
  desktop.set_elevation(kEditor, Elevation::Elevated);
  EXPECT_FALSE(inject_ctrl_v(services));
  EXPECT_FALSE(inject_v_with_held_ctrl(services));
  EXPECT_TRUE(keys.sent().empty());

  // A process whose owner cannot be read is not refused.
  desktop.set_elevation(kEditor, Elevation::Undetermined);
  EXPECT_TRUE(inject_ctrl_v(services));

  keys.set_ready(false);
  EXPECT_FALSE(inject_ctrl_v(services));
}

TEST_F(PasteInjectionTest, TheStackTypesVAloneUnderTheUsersOwnControlOnly) {
  keys.hold({.control = true});
  EXPECT_TRUE(inject_v_with_held_ctrl(services));
  EXPECT_EQ(keys.sent(), (Keys{"V down", "V up"}));

  fake::FakeKeys other;
  services.keys = &other;
  other.hold({.shift = true, .control = true});
  EXPECT_TRUE(inject_v_with_held_ctrl(services));
  EXPECT_EQ(other.sent().size(), 3 + kCtrlV.size());
}

TEST_F(PasteInjectionTest, CaretMovesCountWhatTheCaretPassesOver) {
  struct Case {
    const char* text;
    std::uint64_t offset;  // UTF-16 units from the end, as the pages count
    std::uint32_t moves;
  };
  const Case cases[] = {
      {"a\xF0\x9F\x98\x80"
       "b",
       1, 1},  // before "b", after the emoji
      {"a\xF0\x9F\x98\x80"
       "b",
       3, 2},                                       // before the emoji: one press for it
      {"ab\r\ncd", 4, 3},                           // a CRLF is one
      {"x\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 4, 1},  // a flag
      {"x\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 4, 1},  // a thumb with its skin tone
      {"e\xCC\x81z", 2, 1},                         // inside "é": the caret stays after it
      {"abc", 99, 3},                               // past the start: to the start
      {"abc", 0, 0},
      {"", 5, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(caret_moves_for(c.text, c.offset), c.moves) << c.text << " " << c.offset;
  }
}

TEST_F(PasteInjectionTest, TheMainThreadPassHidesTypesAndMovesTheCaret) {
  windows.show("main");
  windows.show("strip");
  state.paste_focus->return_window.set(1);
  desktop.set_foreground(0);
  EXPECT_TRUE(paste_on_main_thread(services, "main", 5));
  EXPECT_FALSE(windows.is_visible("main"));
  EXPECT_FALSE(windows.is_visible("strip"));
  EXPECT_EQ(desktop.activations(), std::vector<NativeWindow>{1});
  Keys expected = kCtrlV;
  for (int i = 0; i < 5; ++i) {
    expected.push_back("Left down");
    expected.push_back("Left up");
  }
  EXPECT_EQ(keys.sent(), expected);
}

TEST_F(PasteInjectionTest, AFailedPasteMovesNoCaretAndAStripPasteLeavesTheMainWindow) {
  windows.show("main");
  desktop.set_elevation(kEditor, Elevation::Elevated);
  EXPECT_FALSE(paste_on_main_thread(services, "strip", 5));
  EXPECT_TRUE(windows.is_visible("main"));
  EXPECT_TRUE(keys.sent().empty());
}

TEST_F(PasteInjectionTest, TerminalsGetTheirOwnPasteKey) {
  const Keys ctrl_shift_v{"Control down", "Shift down", "V down", "V up", "Shift up", "Control up"};
  const Keys shift_insert{"Shift down", "Insert down", "Insert up", "Shift up"};
  struct Case {
    const char* window_class;
    Keys keys;
  };
  const Case cases[] = {
      {"Mousepad", kCtrlV},
      {"", kCtrlV},
      {"Gnome-terminal", ctrl_shift_v},
      {"Xfce4-terminal", ctrl_shift_v},
      {"kitty", ctrl_shift_v},
      {"Alacritty", ctrl_shift_v},
      {"org.wezfurlong.wezterm", ctrl_shift_v},
      {"st-256color", ctrl_shift_v},
      {"XTerm", shift_insert},
      {"URxvt", shift_insert},
      // A name that only contains a terminal's is no terminal.
      {"xterminal-notes", kCtrlV},
  };
  for (const auto& c : cases) {
    fake::FakeKeys typed;
    fake::FakeClipboard clipboard;
    ASSERT_TRUE(clipboard.write({{"UTF8_STRING", {'h', 'i'}}}));
    services.keys = &typed;
    services.clipboard = &clipboard;
    WindowFacts facts;
    facts.pid = kEditor;
    facts.visible = true;
    facts.class_name = c.window_class;
    desktop.add(2, facts);
    desktop.set_foreground(2);
    EXPECT_TRUE(paste_on_main_thread(services, "strip", 0)) << c.window_class;
    EXPECT_EQ(typed.sent(), c.keys) << c.window_class;
    // Only a terminal that pastes PRIMARY gets the text there too.
    const bool shared = !clipboard.primary().empty();
    EXPECT_EQ(shared, c.keys == shift_insert) << c.window_class;
    if (shared) {
      EXPECT_EQ(clipboard.primary()[0].bytes, (std::vector<std::uint8_t>{'h', 'i'}));
    }
  }
}

TEST_F(PasteInjectionTest, NoShiftInsertWhenPrimaryCannotHoldThePastedText) {
  // Nothing of ours on the clipboard: Shift+Insert would paste what PRIMARY held before.
  fake::FakeClipboard clipboard;
  clipboard.offer_text("someone else's");
  services.clipboard = &clipboard;
  WindowFacts xterm;
  xterm.pid = kEditor;
  xterm.visible = true;
  xterm.class_name = "XTerm";
  desktop.add(2, xterm);
  desktop.set_foreground(2);
  EXPECT_FALSE(paste_on_main_thread(services, "strip", 3));
  EXPECT_TRUE(keys.sent().empty());
  EXPECT_TRUE(clipboard.primary().empty());
}

TEST_F(PasteInjectionTest, APasteAnswersFromTheMainThreadAndFalseOnceItIsGone) {
  std::future<bool> answer =
      std::async(std::launch::async, [this] { return paste_into_target(services, "strip", 0); });
  while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    main.run_pending();
  }
  EXPECT_TRUE(answer.get());

  // A main thread that has ended drops what is posted to it.
  struct EndedMainThread final : MainThread {
    void post(std::function<void()>) override {}
    bool is_main_thread() const override { return false; }
  } ended;
  Services without{state, llm, runtime, ended, events, windows, &registry, nullptr, clock};
  without.keys = &keys;
  EXPECT_FALSE(paste_into_target(without, "strip", 0));
}

}  // namespace
}  // namespace tarno
