// The global hotkeys: the accelerator grammar, binding a role, refusals, suspension, and what each
// press sets going.
#include "hotkeys/hotkeys.h"

#include <unistd.h>

#include "bridge/events.h"
#include "bridge_test_support.h"
#include "core/diagnostic_log.h"
#include "paste_target/paste_target_state.h"
#include "platform/fake/fake_desktop.h"
#include "platform/hotkey_registrar.h"
#include "strip/strip.h"
#include "strip/strip_state.h"
#include "windows/windows.h"

namespace tarno {
namespace {

using fake::RecordedEvent;
using testing::error_of;
using testing::json_of;

// Modifiers are bits joined with `|`, so the order in which an accelerator names them cannot
// matter.
constexpr std::uint32_t C = modifier::kControl;
constexpr std::uint32_t A = modifier::kAlt;
constexpr std::uint32_t S = modifier::kShift;
constexpr std::uint32_t W = modifier::kSuper;

TEST(AcceleratorTest, TheDefaultsAndThePagesFormsParse) {
  struct Case {
    const char* text;
    std::uint32_t modifiers;
    std::uint32_t key;
  };
  // The table covers letter case, spaces around the plus, the browser's key names such as Digit9
  // and KeyK, and keys without a modifier. Function keys count up from F1, so F12 is `kF1 + 11`. A
  // plus in last place is the key itself: "Ctrl++" means Control and "+".
  const Case cases[] = {
      {"Ctrl+Alt+V", C | A, 'V'},
      {"CmdOrCtrl+Shift+V", C | S, 'V'},
      {"commandorcontrol+alt+n", C | A, 'N'},
      {"Shift + Alt + 3", S | A, '3'},
      {"Alt+Digit9", A, '9'},
      {"Ctrl+KeyK", C, 'K'},
      {"Super+Space", W, key::kSpace},
      {"Meta+Tab", W, key::kTab},
      {"Escape", 0, key::kEscape},
      {"Esc", 0, key::kEscape},
      {"Alt+Enter", A, key::kEnter},
      {"Ctrl+F12", C, key::kF1 + 11},
      {"Ctrl+F24", C, key::kF1 + 23},
      {"Alt+ArrowUp", A, key::kUp},
      {"Ctrl+,", C, ','},
      {"Ctrl++", C, '+'},
      {"Ctrl+Plus", C, '+'},
      {"Option+Delete", A, key::kDelete},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_accelerator(c.text);
    // Stops the test here, because the next line dereferences the result.
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, make_shortcut(c.modifiers, c.key)) << c.text;
  }
}

TEST(AcceleratorTest, AnythingElseIsNoAccelerator) {
  // These mark the edges of the grammar: modifiers without a key, two keys, an unknown modifier,
  // and function keys outside F1 to F24. "Ctrl++V" fails although "Ctrl++" parses, because the
  // plus counts as a key only at the end.
  for (const char* text : {"", "+", "hello", "Ctrl+", "Ctrl+Alt", "Ctrl++V", "Ctrl+V+B", "Hyper+V",
                           "Ctrl+F25", "Ctrl+F0", "Ctrl+é", "Ctrl+Digit", " ", "Ctrl+ +V"}) {
    EXPECT_FALSE(parse_accelerator(text)) << "'" << text << "'";
  }
}

TEST(AcceleratorTest, ShortcutsWithTheSameModifiersAndKeyAreTheSame) {
  EXPECT_EQ(parse_accelerator("Alt+Ctrl+v"), parse_accelerator("Ctrl+Alt+V"));
  // The key is the same in both pairs, so the ids can differ only if the modifiers are part of
  // them.
  EXPECT_NE(parse_accelerator("Ctrl+Alt+V")->id, parse_accelerator("Ctrl+Shift+V")->id);
  EXPECT_NE(parse_accelerator("Alt+1")->id, parse_accelerator("Alt+Shift+1")->id);
}

// Drives the hotkey commands against an in-memory registrar and desktop. A press may be handled on
// another thread that posts to the main queue, so tests wait with `pump_until` before looking at
// the state.
class HotkeysTest : public testing::BridgeFixture {
 protected:
  fake::FakeHotkeys hotkeys;
  fake::FakeDesktop desktop;

  // The presented table and the diagnostic rings outlive a single test, so they are cleared first;
  // the tray test reads the whole log and would otherwise see lines of earlier tests. The fakes
  // are put into `services` before the handler is installed with it.
  void SetUp() override {
    reset_presented_table_for_tests();
    reset_diagnostic_rings_for_tests();
    services.hotkeys = &hotkeys;
    services.foreground = &desktop;
    register_hotkey_commands(registry);
    install_global_shortcut_handler(services);
    // Makes the strip open without taking focus, which the summon test checks as passive.
    state.strip->opens_focused.store(false);
  }

  // Returns the raw JSON reply, so an expected label carries its quotes and an empty label is a
  // pair of quotes. The accelerator is not escaped.
  std::string reg(const char* command, const char* accelerator) {
    return json_of(reply_json(command, std::string(R"({"accelerator":")") + accelerator + "\"}"));
  }

  // Dereferences without a check, so pass only text that parses.
  static Shortcut sc(const char* text) { return *parse_accelerator(text); }

  // Runs what the handler's threads posted to the main thread, waiting for it generously.
  bool pump_until(const std::function<bool()>& done) {
    // A steady clock keeps the deadline right when the system time changes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      // Posted work runs before the condition is tested, so one pass can both do the work and see
      // its effect. The 5 ms sleep gives the handler's threads time to post more.
      main.run_pending();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look after the deadline; false here makes the caller's assertion fail.
    return done();
  }

  bool saw(std::vector<RecordedEvent>& seen, std::string_view name) {
    // Taking the events empties the recorder, so they are gathered in the caller's list. Without
    // that, looking for one name would throw away an event that a later call looks for.
    for (auto& e : events.take()) seen.push_back(e);
    for (const auto& e : seen) {
      if (e.event == name) return true;
    }
    return false;
  }
};

TEST_F(HotkeysTest, RegisteringBindsTheRoleAndReleasesItsOldShortcut) {
  EXPECT_EQ(reg("register_summon_hotkey", "Ctrl+Alt+V"), R"("Ctrl+Alt+V")");
  // One role holds one shortcut: binding Ctrl+Alt+B has to give Ctrl+Alt+V back, or the old
  // combination would stay taken from other programs.
  EXPECT_EQ(reg("register_summon_hotkey", "Ctrl+Alt+B"), R"("Ctrl+Alt+B")");
  EXPECT_FALSE(hotkeys.is_registered(sc("Ctrl+Alt+V")));
  EXPECT_TRUE(hotkeys.is_registered(sc("Ctrl+Alt+B")));
  // The same combination again: answered with the label, nothing released or registered.
  const int attempts = hotkeys.attempts(sc("Ctrl+Alt+B"));
  // Given in lower case but answered in the normal form, so the comparison is made on the parsed
  // shortcut and not on the text.
  EXPECT_EQ(reg("register_summon_hotkey", "ctrl+alt+b"), R"("Ctrl+Alt+B")");
  EXPECT_EQ(hotkeys.attempts(sc("Ctrl+Alt+B")), attempts);
  EXPECT_TRUE(hotkeys.is_registered(sc("Ctrl+Alt+B")));
  // Roles without a shortcut are listed with an empty label, not left out.
  EXPECT_EQ(json_of(reply_json("bound_hotkeys")),
            R"({"summon":"Ctrl+Alt+B","pastePlain":"","createClip":"","startStack":""})");
}

TEST_F(HotkeysTest, ARefusalAnswersThePreviousLabelAndKeepsTheOldShortcut) {
  // Two different grounds for refusal: the first combination is taken by another program, the
  // second would type a character on some keyboard layout.
  hotkeys.hold_elsewhere(sc("Ctrl+Alt+X"), true);
  hotkeys.set_types_character(sc("Ctrl+Alt+E"), true);
  struct Case {
    const char* why;
    const char* accelerator;
  };
  const Case refused[] = {{"held by another program", "Ctrl+Alt+X"},
                          {"types a character (AltGr)", "Ctrl+Alt+E"},
                          {"not an accelerator", "hello"},
                          {"bound to another role", "Ctrl+Shift+V"}};
  // No role bound yet: a refusal answers "".
  EXPECT_EQ(reg("register_create_clip_hotkey", "Ctrl+Alt+X"), R"("")");
  // Binds another role to the combination that the last refused case asks for.
  EXPECT_EQ(reg("register_paste_plain_hotkey", "Ctrl+Shift+V"), R"("Ctrl+Shift+V")");
  EXPECT_EQ(reg("register_create_clip_hotkey", "Ctrl+Alt+N"), R"("Ctrl+Alt+N")");
  // The role must still hold Ctrl+Alt+N after each refusal, so a failed change never costs the
  // user the shortcut that worked.
  for (const auto& c : refused) {
    EXPECT_EQ(reg("register_create_clip_hotkey", c.accelerator), R"("Ctrl+Alt+N")") << c.why;
    EXPECT_TRUE(hotkeys.is_registered(sc("Ctrl+Alt+N"))) << c.why;
  }
  // The attempt to take this combination for another role must not have released it from its
  // owner.
  EXPECT_TRUE(hotkeys.is_registered(sc("Ctrl+Shift+V")));
  // Only Control+Alt with a letter or digit is ever asked about the layouts.
  hotkeys.set_types_character(sc("Ctrl+Alt+Super+E"), true);
  // The registrar is told that these type a character as well, so the "false" expected below can
  // come only from the command not asking it.
  hotkeys.set_types_character(sc("Ctrl+Alt+F5"), true);
  EXPECT_EQ(json_of(reply_json("hotkey_types_character", R"({"accelerator":"Ctrl+Alt+E"})")),
            "true");
  for (const char* never : {"Ctrl+Alt+Super+E", "Ctrl+Alt+F5", "hello"}) {
    EXPECT_EQ(json_of(reply_json("hotkey_types_character",
                                 std::string(R"({"accelerator":")") + never + "\"}")),
              "false")
        << never;
  }
}

TEST_F(HotkeysTest, SuspensionReleasesEverySlotAndRegisteringMeanwhileTakesEffectOnResume) {
  reg("register_summon_hotkey", "Ctrl+Alt+V");
  reg("register_start_stack_hotkey", "Ctrl+Alt+S");
  // Suspension frees the combinations but the roles keep them, which is how both return on resume.
  EXPECT_EQ(json_of(reply_json("set_global_hotkeys_suspended", R"({"suspended":true})")), "null");
  EXPECT_TRUE(hotkeys.registered().empty());
  // Recording: the new combination is proved free, then released at once.
  EXPECT_EQ(reg("register_summon_hotkey", "Ctrl+Alt+B"), R"("Ctrl+Alt+B")");
  EXPECT_TRUE(hotkeys.registered().empty());
  // Pressing a combination now reaches nothing.
  EXPECT_FALSE(hotkeys.press(sc("Ctrl+Alt+V")));
  // Resuming registers what each role holds now: the summon role has moved to Ctrl+Alt+B
  // meanwhile, so Ctrl+Alt+V must not come back.
  reply_json("set_global_hotkeys_suspended", R"({"suspended":false})");
  EXPECT_TRUE(hotkeys.is_registered(sc("Ctrl+Alt+B")));
  EXPECT_TRUE(hotkeys.is_registered(sc("Ctrl+Alt+S")));
  EXPECT_FALSE(hotkeys.is_registered(sc("Ctrl+Alt+V")));
  // An unchanged value does nothing.
  const int attempts = hotkeys.attempts(sc("Ctrl+Alt+B"));
  reply_json("set_global_hotkeys_suspended", R"({"suspended":false})");
  EXPECT_EQ(hotkeys.attempts(sc("Ctrl+Alt+B")), attempts);
  // A number is not taken for a boolean; the error has to name the field.
  EXPECT_NE(
      error_of(reply_json("set_global_hotkeys_suspended", R"({"suspended":1})")).find("suspended"),
      std::string::npos);
}

TEST_F(HotkeysTest, TheSummonPressTogglesTheStripOnTheMainThread) {
  reg("register_summon_hotkey", "Ctrl+Alt+V");
  ASSERT_TRUE(hotkeys.press(sc("Ctrl+Alt+V")));
  // The press returns before the strip changes, so visibility has to be awaited while the main
  // queue is run.
  ASSERT_TRUE(pump_until([&] { return state.strip_visible.load(); }));
  EXPECT_TRUE(strip_is_passive(services) == true);
  // The strip's own Escape, delivered while it shows, hides it.
  ASSERT_TRUE(hotkeys.press(strip_escape_shortcut()));
  ASSERT_TRUE(pump_until([&] { return !state.strip_visible.load(); }));
  // The strip's own shortcuts must go when it hides, or Escape would stay taken from all other
  // programs.
  EXPECT_TRUE(hotkeys.registered().size() == 1);  // only the summon hotkey is left
}

TEST_F(HotkeysTest, AnIndexShortcutActsOnItsReleaseAndSendsTheDigit) {
  reg("register_summon_hotkey", "Ctrl+Alt+V");
  show_paste_strip(services);
  // Drops the events sent by showing the strip, so the count below covers the key alone.
  events.take();
  // The list counts from zero, so entry 2 is the third shortcut and its event carries 3.
  const Shortcut third = strip_index_shortcuts()[2];
  // The second argument tells key down from key up; both are sent, as for a real key.
  ASSERT_TRUE(hotkeys.press(third, true));
  ASSERT_TRUE(hotkeys.press(third, false));
  std::vector<RecordedEvent> seen;
  ASSERT_TRUE(pump_until([&] { return saw(seen, bridge::event::kPasteIndex); }));
  int index_events = 0;
  for (const auto& e : seen) {
    if (e.event == bridge::event::kPasteIndex) {
      ++index_events;
      EXPECT_EQ(e.target, "*");
      EXPECT_EQ(e.payload, "3");
    }
  }
  // Down and up together must give one event, or one keystroke would paste twice.
  EXPECT_EQ(index_events, 1);
  EXPECT_TRUE(state.strip_visible.load());  // the press itself did nothing
}

TEST_F(HotkeysTest, ThePastePlainAndStartStackPressesTellThePages) {
  reg("register_paste_plain_hotkey", "Ctrl+Shift+V");
  reg("register_start_stack_hotkey", "Ctrl+Alt+S");
  hotkeys.press(sc("Ctrl+Shift+V"));
  hotkeys.press(sc("Ctrl+Alt+S"));
  std::vector<RecordedEvent> seen;
  // Both presses are already under way and may be handled in either order, so the wait asks for
  // both events and relies on `saw` keeping what it has read.
  ASSERT_TRUE(pump_until([&] {
    return saw(seen, bridge::event::kPastePlain) && saw(seen, bridge::event::kStartStack);
  }));
  EXPECT_FALSE(state.strip_visible.load());
}

TEST_F(HotkeysTest, TheStartStackPressTargetsTheApplicationItCameFrom) {
  // A window with this process's id counts as the application's own, which must not become the
  // target.
  const auto own = static_cast<std::uint32_t>(getpid());
  const auto window = [](std::uint32_t pid) {
    WindowFacts f;
    f.pid = pid;
    f.visible = true;
    return f;
  };
  desktop.set_executable(4001, "/usr/bin/editor");
  desktop.set_executable(4002, "/usr/bin/browser");
  // The order of adding matters: with window 3 in front the cases below expect 2, not 1, as the
  // one behind it.
  desktop.add(1, window(4001));
  desktop.add(2, window(4002));
  desktop.add(3, window(own));
  reg("register_start_stack_hotkey", "Ctrl+Alt+S");
  struct Case {
    const char* why;
    NativeWindow front;
    std::optional<std::string> target;
    NativeWindow returns_to;
  };
  // The target is the executable's file name without its folder, so "/usr/bin/editor" becomes
  // "editor". With nothing in front the target is emptied, yet the window to return to is still 2.
  const Case cases[] = {
      {"the application in front, over the one remembered last", 1, "editor", 1},
      {"our own window in front: the application behind it", 3, "browser", 2},
      // The run's first press then names the target.
      {"nothing in front: no target", 0, std::nullopt, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Both values are set to something no case expects, so a handler that left them alone would
    // fail.
    state.paste_target.set("remembered");
    state.paste_focus->return_window.set(0);
    desktop.set_foreground(c.front);
    hotkeys.press(sc("Ctrl+Alt+S"));
    std::vector<RecordedEvent> seen;
    // The checks run as soon as the event is seen, so the target and the return window must be
    // stored before it is sent.
    ASSERT_TRUE(pump_until([&] { return saw(seen, bridge::event::kStartStack); }));
    EXPECT_EQ(state.paste_target.get(), c.target);
    EXPECT_EQ(state.paste_focus->return_window.get(), c.returns_to);
  }
}

TEST_F(HotkeysTest, ThePastePlainPressTargetsTheApplicationTheTextGoesInto) {
  const auto own = static_cast<std::uint32_t>(getpid());
  const auto window = [](std::uint32_t pid) {
    WindowFacts f;
    f.pid = pid;
    f.visible = true;
    return f;
  };
  desktop.set_executable(4001, "/usr/bin/xfce4-terminal");
  desktop.set_executable(4002, "/usr/bin/editor");
  desktop.add(1, window(4001));
  desktop.add(2, window(4002));
  desktop.add(3, window(own));
  reg("register_paste_plain_hotkey", "Ctrl+Alt+Shift+V");
  struct Case {
    const char* why;
    NativeWindow front;
    std::optional<std::string> target;
    NativeWindow pastes_into;
  };
  // The last row is where this press differs from the start-stack one: text needs somewhere to go,
  // so with nothing in front the topmost application, window 2, is also named as the target.
  const Case cases[] = {
      {"the application in front, over the one remembered last", 1, "xfce4-terminal", 1},
      {"our own window in front: the application behind it", 3, "editor", 2},
      {"nothing in front: the topmost application", 0, "editor", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    state.paste_target.set("remembered");
    // Cleared for each case, so a window left by the previous one cannot pass for a result.
    state.paste_focus->return_window.set(0);
    desktop.set_foreground(c.front);
    hotkeys.press(sc("Ctrl+Alt+Shift+V"));
    std::vector<RecordedEvent> seen;
    ASSERT_TRUE(pump_until([&] { return saw(seen, bridge::event::kPastePlain); }));
    EXPECT_EQ(state.paste_target.get(), c.target);
    EXPECT_EQ(state.paste_focus->return_window.get(), c.pastes_into);
  }
}

TEST_F(HotkeysTest, TheSummonAndCreateClipRowsRefreshTheTrayEvenWhenRefused) {
  // Makes the summon registration fail, to show that the tray is refreshed all the same.
  hotkeys.hold_elsewhere(sc("Ctrl+Alt+V"), true);
  EXPECT_EQ(reg("register_summon_hotkey", "Ctrl+Alt+V"), R"("")");
  reg("register_paste_plain_hotkey", "Ctrl+Shift+V");
  reg("register_create_clip_hotkey", "Ctrl+Alt+N");
  std::vector<std::string> tray;
  for (const auto& line : diagnostic_log_lines()) {
    // `rfind` from position 0 tests for the prefix. Cutting after "] " drops the rest of the tag,
    // so only the message is compared.
    if (line.rfind("[tarno:tray ", 0) == 0) tray.push_back(line.substr(line.find("] ") + 2));
  }
  // Three registrations give two lines, since the paste-plain role does not touch the tray. The
  // first shows "none" twice because the summon was refused and no create-clip shortcut was bound
  // yet.
  EXPECT_EQ(tray, (std::vector<std::string>{
                      "accelerators refreshed: paste strip=none new clip=none",
                      "accelerators refreshed: paste strip=none new clip=Ctrl+Alt+N"}));
}

TEST_F(HotkeysTest, TheGnomeCommandsOfferNothingOnX11) {
  EXPECT_EQ(json_of(reply_json("gnome_strip_shortcut")), R"({"offered":false,"installed":null})");
  // Without an argument the error names the accelerator and not the X server, so the argument is
  // checked before the desktop is.
  EXPECT_NE(error_of(reply_json("install_gnome_strip_shortcut")).find("accelerator"),
            std::string::npos);
  EXPECT_NE(error_of(reply_json("install_gnome_strip_shortcut", R"({"accelerator":"Ctrl+Alt+V"})"))
                .find("X server"),
            std::string::npos);
  // Removing succeeds with null even though nothing was installed.
  EXPECT_EQ(json_of(reply_json("remove_gnome_strip_shortcut")), "null");
}

}  // namespace
}  // namespace tarno
