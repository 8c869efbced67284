// The paste stack's run over the fake desktop: starting and its refusals, each press pasting the
// next text, the target check, a step that loses to a repeat or to a silent main thread, the
// commands without a run, and what the tray and the pages are told.
#include "paste_stack/paste_stack.h"

#include <thread>

#include "app/builtin_commands.h"
#include "bridge_test_support.h"
#include "clipboard/writes.h"
#include "hotkeys/hotkeys.h"
#include "paste_stack/paste_stack_state.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_desktop.h"
#include "windows/windows.h"

namespace tarno {
namespace {

using testing::json_of;
using Keys = std::vector<std::string>;
// One paste as the fake keyboard records it. The modifier goes down before V and comes up after
// it, so three pastes leave twelve entries.
const Keys kCtrlV{"Control down", "V down", "V up", "Control up"};
constexpr std::uint32_t kEditorPid = 4001;
constexpr std::uint32_t kOtherPid = 4002;

// Builds the payload by hand, because the tests compare text: the order and spelling of the keys
// are checked along with the values. For position 1 of 3 in an unpaused run, it is called with
// remaining 2 and index 1.
std::string progress_json(std::size_t remaining, std::size_t total, bool active, bool paused,
                          std::size_t index, bool changed) {
  const auto b = [](bool v) { return v ? "true" : "false"; };
  return "{\"remaining\":" + std::to_string(remaining) + ",\"total\":" + std::to_string(total) +
         ",\"active\":" + b(active) + ",\"paused\":" + b(paused) +
         ",\"currentIndex\":" + std::to_string(index) + ",\"targetChanged\":" + b(changed) + "}";
}

// Joins the real commands and paste stack to fakes that the tests drive by hand. A step called on
// the test's own thread finishes without further help, as the direct calls below show. A step on
// another thread needs its keystroke run by main.run_pending() on the test's thread, which lets a
// test act in the middle of a step.
class PasteStackTest : public ::testing::Test {
 protected:
  AppState state{nullptr};
  LlmState llm;
  Runtime runtime{2, 2};
  fake::FakeMainThread main;
  fake::FakeEvents events;
  fake::FakeWindows windows;
  fake::FakeHotkeys hotkeys;
  fake::FakeDesktop desktop;
  fake::FakeKeys keys;
  fake::FakeClipboard clipboard;
  // Declared after the members it is built from, since members are initialized in declaration
  // order. The optional fakes are attached in SetUp.
  Services services{state, llm, runtime, main, events, windows, &builtin_commands()};

  void SetUp() override {
    reset_presented_table_for_tests();
    services.hotkeys = &hotkeys;
    services.foreground = &desktop;
    services.keys = &keys;
    services.clipboard = &clipboard;
    add_window(1, kEditorPid, "/usr/bin/editor");
    add_window(2, kOtherPid, "/opt/other/other");
    // The window in front and the remembered target name the same application, so a run starts on
    // target and a press pastes unless the test moves to another window.
    desktop.set_foreground(1);
    state.paste_target.set("editor");
  }
  // Runs before the fixture's members are destroyed, while the fakes that work on the runtime may
  // use still exist.
  void TearDown() override { runtime.shutdown(); }

  // The window leads to its executable only through the pid. A window added to the desktop
  // directly, with a pid that has no executable set, is therefore one whose application cannot be
  // named.
  void add_window(NativeWindow window, std::uint32_t pid, std::string exe) {
    WindowFacts facts;
    facts.pid = pid;
    facts.visible = true;
    desktop.add(window, facts);
    desktop.set_executable(pid, std::move(exe));
  }

  // The shortcut should be registered exactly while a run is active and not paused, so the tests
  // check this beside the progress.
  bool ctrl_v_held() { return hotkeys.is_registered(paste_stack_shortcut()); }

  // Asks through the command, so the result can be compared directly with a published payload.
  std::string progress() { return json_of(call("get_paste_stack_progress")); }

  // Sends a command the way a page does and returns its answer. The responder writes into a local
  // variable, so the command must have answered by the time run_pending() returns. If it has not,
  // the placeholder error comes back and the caller's comparison fails.
  CallReply call(std::string name, std::string args = "{}") {
    CallReply out = ErrorReply{"(no answer)"};
    CommandCall c{std::move(name),
                  JsonBody{std::move(args)},
                  {},
                  "main",
                  Responder([&out](CallReply reply) { out = std::move(reply); }),
                  1};
    EXPECT_TRUE(dispatch_command(services, c));
    // Runs whatever the command left for the main thread, so that its effects are in place when
    // the caller looks.
    main.run_pending();
    return out;
  }

  // The payloads of "paste-stack://changed" sent since the last look.
  std::vector<std::string> published() {
    // take() empties the recorded events, so a second look sees only what came later. Events with
    // other names are dropped on the way. Tests call this once after starting a run to discard the
    // start's own payload.
    std::vector<std::string> out;
    for (const auto& e : events.take()) {
      if (e.event == "paste-stack://changed") {
        EXPECT_EQ(e.target, "*");
        out.push_back(e.payload);
      }
    }
    return out;
  }

  // The fallback marks a clipboard with no readable text, which lets a test show that a refused
  // press wrote nothing.
  std::string clipboard_text() { return read_clipboard_text(clipboard).value_or("(none)"); }
};

// Each case starts while the previous case's run is still active, so this also covers a start that
// replaces a run and keeps Ctrl+V.
TEST_F(PasteStackTest, StartClampsThePositionAndTakesCtrlV) {
  struct Case {
    const char* args;
    std::size_t index;
  };
  // Position 10 with three texts is clamped to 2, the last one, which leaves 1 remaining. A null
  // position and a missing one both mean 0.
  for (const Case& c : {Case{R"({"texts":["a","b","c"],"startIndex":10})", 2},
                        Case{R"({"texts":["a","b","c"],"startIndex":null})", 0},
                        Case{R"({"texts":["a","b","c"]})", 0},
                        Case{R"({"texts":["a","b","c"],"startIndex":1})", 1}}) {
    EXPECT_EQ(json_of(call("start_paste_stack", c.args)), "true") << c.args;
    EXPECT_TRUE(ctrl_v_held());
    const std::string expected = progress_json(3 - c.index, 3, true, false, c.index, false);
    EXPECT_EQ(published(), std::vector<std::string>{expected}) << c.args;
    EXPECT_EQ(progress(), expected);
    EXPECT_EQ(paste_stack_snapshot(services).target, "editor");
  }
}

// A start that cannot run answers false, while an argument of the wrong type answers with an
// error.
TEST_F(PasteStackTest, NoTextsOrCtrlVHeldElsewhereStartsNothing) {
  EXPECT_EQ(json_of(call("start_paste_stack", R"({"texts":[],"startIndex":0})")), "false");
  // Makes the registration of Ctrl+V fail, as when another program has it.
  hotkeys.hold_elsewhere(paste_stack_shortcut(), true);
  EXPECT_EQ(json_of(call("start_paste_stack", R"({"texts":["a"]})")), "false");
  // A refused registration must not leave a run behind, or the progress would show a stack that no
  // key press can advance.
  EXPECT_FALSE(state.paste_stack->run.get().has_value());
  EXPECT_FALSE(ctrl_v_held());
  EXPECT_TRUE(published().empty());
  EXPECT_EQ(progress(), progress_json(0, 0, false, false, 0, false));
  // Bad arguments are refused with the argument's name.
  EXPECT_NE(testing::error_of(call("start_paste_stack", R"({"texts":"a"})")).find("texts"),
            std::string::npos);
}

// Position and remaining count move together: 1 and 2, then 2 and 1, then 3 and 0. Reaching the
// end clears the run and gives Ctrl+V back.
TEST_F(PasteStackTest, EachPressPastesTheNextTextAndTheLastEndsTheRun) {
  ASSERT_TRUE(start_paste_stack(services, {"a", "b", "c"}, std::nullopt));
  (void)published();
  for (std::size_t i = 0; i < 3; ++i) {
    paste_next_stack_item(services);
    // The step leaves its text on the clipboard, so 'a' + i is the text of the step just made.
    EXPECT_EQ(clipboard_text(), std::string(1, static_cast<char>('a' + i)));
  }
  Keys typed;
  for (int i = 0; i < 3; ++i) typed.insert(typed.end(), kCtrlV.begin(), kCtrlV.end());
  EXPECT_EQ(keys.sent(), typed);
  // The last payload still carries total 3 and position 3, with active false, although no run is
  // left afterwards. Pages thus see a finished stack and not the zeros of a cancelled one.
  EXPECT_EQ(published(), (std::vector<std::string>{progress_json(2, 3, true, false, 1, false),
                                                   progress_json(1, 3, true, false, 2, false),
                                                   progress_json(0, 3, false, false, 3, false)}));
  EXPECT_FALSE(state.paste_stack->run.get().has_value());
  EXPECT_FALSE(ctrl_v_held());
  // A further Ctrl+V is nobody's shortcut now, and a stray step does nothing.
  EXPECT_FALSE(hotkeys.press(paste_stack_shortcut()));
  // A step can arrive after the run has ended. It must find no run and type nothing, so the count
  // stays at twelve.
  paste_next_stack_item(services);
  EXPECT_EQ(keys.sent().size(), typed.size());
}

// The target is compared before anything is written, so a press in the wrong application changes
// neither its text nor the clipboard. The run survives as paused, with its position kept.
TEST_F(PasteStackTest, APressFromAnotherApplicationPausesUntilResumedThere) {
  ASSERT_TRUE(start_paste_stack(services, {"a", "b", "c"}, std::nullopt));
  (void)published();
  desktop.set_foreground(2);
  paste_next_stack_item(services);
  EXPECT_TRUE(keys.sent().empty());
  EXPECT_EQ(clipboard_text(), "(none)");
  // Pausing releases the shortcut, so Ctrl+V is an ordinary key again in the other application.
  EXPECT_FALSE(ctrl_v_held());
  // Both flags are set: paused stops the run, and targetChanged gives the reason. Remaining stays
  // at 3 because nothing was pasted.
  EXPECT_EQ(published(), std::vector<std::string>{progress_json(3, 3, true, true, 0, true)});
  // With both flags set, the tooltip names the changed target and not the plain pause.
  EXPECT_EQ(paste_stack_tray_view(services, get_paste_stack_progress(services)).tooltip,
            "Tarno · paste stack target changed · 3 remaining");

  // Resuming forgets the target: the next press fixes it where it comes from.
  pause_paste_stack(services, false);
  EXPECT_TRUE(ctrl_v_held());
  EXPECT_EQ(published(), std::vector<std::string>{progress_json(3, 3, true, false, 0, false)});
  EXPECT_FALSE(paste_stack_snapshot(services).target.has_value());
  paste_next_stack_item(services);
  EXPECT_EQ(clipboard_text(), "a");
  // The press came from window 2, whose executable is /opt/other/other, so the file name "other"
  // becomes the new target.
  EXPECT_EQ(paste_stack_snapshot(services).target, "other");

  // A window whose executable cannot be read is no change.
  WindowFacts unknown;
  // No executable is set for this pid. The step cannot tell that the application differs, so it
  // pastes "b" instead of pausing.
  unknown.pid = 4999;
  unknown.visible = true;
  desktop.add(3, unknown);
  desktop.set_foreground(3);
  paste_next_stack_item(services);
  EXPECT_EQ(clipboard_text(), "b");
}

// The run starts at position 1 and the step pastes "b". Meanwhile the repeat moves the position to
// 0. The step would normally advance to 2 when it finishes, but it must see that the position has
// moved and leave it alone.
TEST_F(PasteStackTest, ARepeatDuringTheStepWinsOverTheAdvance) {
  ASSERT_TRUE(start_paste_stack(services, {"a", "b", "c"}, 1));
  // On a thread of its own, because the step waits for its keystroke while this thread plays the
  // main thread.
  std::thread step([this] { paste_next_stack_item(services); });
  // The step has taken its text once the clipboard holds it; its keystroke waits for us.
  while (clipboard_text() != "b") std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Falls between the clipboard write and the keystroke, the gap in which a user's command can
  // overtake a step.
  repeat_paste_stack(services);
  while (main.run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  step.join();
  // Only the advance is lost. The keystroke still goes out once, for the text already on the
  // clipboard.
  EXPECT_EQ(keys.sent(), kCtrlV);
  EXPECT_EQ(paste_stack_snapshot(services).current_index, 0u);
  EXPECT_TRUE(ctrl_v_held());
}

// Old and new run both stand at position 0, so comparing positions would not be enough: the step
// has to know that the run itself was replaced. Otherwise it would advance the new run to 1 and
// its first text would be skipped.
TEST_F(PasteStackTest, ARunStartedDuringAStepKeepsItsPositionAndCtrlV) {
  ASSERT_TRUE(start_paste_stack(services, {"a", "b"}, std::nullopt));
  std::thread step([this] { paste_next_stack_item(services); });
  while (clipboard_text() != "a") std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Replaces the run while the old step still waits for its keystroke.
  ASSERT_TRUE(start_paste_stack(services, {"x", "y", "z"}, std::nullopt));
  while (main.run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  step.join();
  EXPECT_EQ(progress(), progress_json(3, 3, true, false, 0, false));
  EXPECT_TRUE(ctrl_v_held());
}

// Fails a step in two ways, first at the clipboard and then at the keystroke. Neither may advance
// the position, or the user would lose a text that was not pasted.
TEST_F(PasteStackTest, AStepThatCouldNotPasteKeepsThePositionAndCtrlV) {
  ASSERT_TRUE(start_paste_stack(services, {"a", "b"}, std::nullopt));
  (void)published();
  // The clipboard refuses the write.
  clipboard.fail_writes("owner lost");
  paste_next_stack_item(services);
  // The next step has to get past the clipboard, so that it fails at the main thread instead.
  clipboard.fail_writes(std::nullopt);
  // The main thread never answers: after 2 s the step counts as not pasted.
  std::thread step([this] { paste_next_stack_item(services); });
  // Joined without run_pending(), so nobody answers the keystroke request and the step must end by
  // its own time limit.
  step.join();
  EXPECT_TRUE(keys.sent().empty());
  // A failed step still publishes its unchanged progress, here once for each of the two failures.
  EXPECT_EQ(published(), (std::vector<std::string>{progress_json(2, 2, true, false, 0, false),
                                                   progress_json(2, 2, true, false, 0, false)}));
  EXPECT_TRUE(ctrl_v_held());
  // Run while the fakes still exist, and after the checks, which describe the state before it.
  main.run_pending();  // the late keystroke
}

// Covers a key that repeats faster than a step finishes: a second press is dropped, not queued.
TEST_F(PasteStackTest, APressWhileAStepRunsIsDropped) {
  ASSERT_TRUE(start_paste_stack(services, {"a"}, std::nullopt));
  // Set by hand to stand for a step in progress, which avoids timing in this half of the test.
  state.paste_stack->step_busy.store(true);
  paste_next_stack_item(services);
  EXPECT_EQ(clipboard_text(), "(none)");
  // A dropped press must leave the flag alone, because it belongs to the running step. Clearing it
  // would let a third press run beside that step.
  EXPECT_TRUE(state.paste_stack->step_busy.load());
  state.paste_stack->step_busy.store(false);
  // Through the shortcut handler: the step runs on a thread of its own.
  install_global_shortcut_handler(services);
  ASSERT_TRUE(hotkeys.press(paste_stack_shortcut()));
  // The single text ends the run once it is pasted, which ends the loop. The main thread has to be
  // run meanwhile, since the step's thread waits for its keystroke.
  while (state.paste_stack->run.get().has_value()) {
    if (main.run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(clipboard_text(), "a");
}

TEST_F(PasteStackTest, CommandsMoveThePositionAndEndTheRun) {
  // Without a run: nothing to publish, a resume does nothing, a cancel publishes zeros.
  for (const char* name : {"skip_paste_stack", "repeat_paste_stack", "reset_paste_stack"}) {
    EXPECT_EQ(json_of(call(name)), "null");
  }
  EXPECT_EQ(json_of(call("pause_paste_stack", R"({"paused":false})")), "null");
  EXPECT_TRUE(published().empty());
  // Unlike the other commands, a cancel publishes even without a run.
  EXPECT_EQ(json_of(call("cancel_paste_stack")), "null");
  EXPECT_EQ(published(), std::vector<std::string>{progress_json(0, 0, false, false, 0, false)});

  ASSERT_TRUE(start_paste_stack(services, {"a", "b", "c"}, std::nullopt));
  (void)published();
  struct Step {
    const char* command;
    const char* args;
    std::string progress;
    bool ctrl_v;
  };
  // The rows form one sequence, so each starts from the state the row before left. A repeat at
  // position 0 stays there. Skips and a reset while paused move the position but do not take
  // Ctrl+V back. The last skip goes from position 2 to 3, which ends the run and frees the key.
  const Step steps[] = {
      {"repeat_paste_stack", "{}", progress_json(3, 3, true, false, 0, false), true},
      {"skip_paste_stack", "{}", progress_json(2, 3, true, false, 1, false), true},
      {"pause_paste_stack", R"({"paused":true})", progress_json(2, 3, true, true, 1, false), false},
      {"skip_paste_stack", "{}", progress_json(1, 3, true, true, 2, false), false},
      {"reset_paste_stack", "{}", progress_json(3, 3, true, true, 0, false), false},
      {"pause_paste_stack", R"({"paused":false})", progress_json(3, 3, true, false, 0, false),
       true},
      {"skip_paste_stack", "{}", progress_json(2, 3, true, false, 1, false), true},
      {"skip_paste_stack", "{}", progress_json(1, 3, true, false, 2, false), true},
      {"skip_paste_stack", "{}", progress_json(0, 3, false, false, 3, false), false},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(json_of(call(s.command, s.args)), "null") << s.command;
    // Compares the whole list, so a command that published twice would fail as well.
    EXPECT_EQ(published(), std::vector<std::string>{s.progress}) << s.command << " " << s.args;
    EXPECT_EQ(ctrl_v_held(), s.ctrl_v) << s.command << " " << s.args;
  }

  // A resume that cannot take Ctrl+V back stays paused.
  ASSERT_TRUE(start_paste_stack(services, {"a"}, std::nullopt));
  pause_paste_stack(services, true);
  // The pause has just released Ctrl+V. Taking it here makes the registration during the resume
  // fail.
  hotkeys.hold_elsewhere(paste_stack_shortcut(), true);
  (void)published();
  pause_paste_stack(services, false);
  EXPECT_EQ(published(), std::vector<std::string>{progress_json(1, 1, true, true, 0, false)});
}

// Progress is stored when it is published, even with no listener, so the start before connect() is
// visible in published_progress but not in the list of views.
TEST_F(PasteStackTest, TheTrayIsToldOnlyOnceItIsConnected) {
  ASSERT_TRUE(start_paste_stack(services, {"a", "b"}, std::nullopt));
  EXPECT_EQ(state.paste_stack->published_progress.get()->remaining, 2u);
  std::vector<PasteStackTrayView> seen;
  // The notice carries several kinds of change, so only the paste stack's views are collected.
  state.tray_notice->connect([&seen](const TrayChange& change) {
    if (const auto* view = std::get_if<PasteStackTrayView>(&change)) seen.push_back(*view);
  });

  paste_next_stack_item(services);
  pause_paste_stack(services, true);
  cancel_paste_stack(services);
  // Adds no paste stack view of its own. The cancel after it publishes again, and that view shows
  // the changed tooltip.
  state.capture_pause.set(CapturePause{std::nullopt, true});
  cancel_paste_stack(services);
  ASSERT_EQ(seen.size(), 4u);
  struct Expected {
    const char* tooltip;
    const char* title;
    bool repeat, skip;
    const char* pause;
    bool pause_enabled, stop;
  };
  // The four views come from the step, the pause and the two cancels. The pause label names what
  // the item would do next, so a paused run shows "Resume". Without a run the items are disabled,
  // and the tooltip is free to report the capture pause.
  const Expected expected[] = {
      {"Tarno · paste stack active · 1 remaining", "Paste Stack · active · 1 remaining", true, true,
       "Pause", true, true},
      {"Tarno · paste stack paused · 1 remaining", "Paste Stack · paused · 1 remaining", true, true,
       "Resume", true, true},
      {"Tarno", "Paste Stack", false, false, "Pause", false, false},
      {"Tarno · capture paused", "Paste Stack", false, false, "Pause", false, false},
  };
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const auto& v = seen[i];
    const auto& e = expected[i];
    EXPECT_EQ(v.tooltip, e.tooltip) << i;
    EXPECT_EQ(v.submenu_title, e.title) << i;
    EXPECT_EQ(
        std::tie(v.repeat_enabled, v.skip_enabled, v.pause_label, v.pause_enabled, v.stop_enabled),
        std::make_tuple(e.repeat, e.skip, std::string(e.pause), e.pause_enabled, e.stop))
        << i;
  }
  EXPECT_FALSE(state.paste_stack->published_progress.get()->active);
  // The listener refers to a local list, so it is disconnected before that list goes out of scope.
  state.tray_notice->connect({});
}

}  // namespace
}  // namespace tarno
