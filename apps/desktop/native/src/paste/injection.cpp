// Key injection and the main-thread paste.
#include "paste/injection.h"

#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "core/diagnostic_log.h"
#include "paste_target/paste_target.h"
#include "platform/clipboard.h"
#include "platform/foreground_window.h"
#include "platform/key_injector.h"
#include "strip/strip.h"
#include "windows/windows.h"

namespace tarno {

namespace {

// Takes a paste from the calling thread to a keystroke in another application. paste_into_target
// blocks its caller while the main thread hides our windows, gives the focus back and, after a
// pause, picks the keystroke from the window then in front. The content travels by clipboard,
// which must be filled beforehand; only key events are sent here. Typing first waits for the
// user's own modifiers, because they would combine with ours.
constexpr std::string_view kTag = "strip";

void sleep_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The release is sent even when the press failed; both must succeed for a true answer.
bool tap(KeyInjector& keys, InjectedKey key) {
  const bool down = keys.send(key, true);
  const bool up = keys.send(key, false);
  return down && up;
}

}  // namespace

// Only a definite Elevated answer blocks typing. No desktop service, no front window or a pid of 0
// counts as not elevated.
bool foreground_is_elevated(Services& services) {
  ForegroundWindow* desktop = services.foreground;
  if (desktop == nullptr) return false;
  const NativeWindow front = desktop->foreground();
  if (front == 0) return false;
  const std::uint32_t pid = desktop->facts(front).pid;
  if (pid == 0) return false;
  return desktop->process_elevation(pid) == Elevation::Elevated;
}

bool wait_modifiers_released(Services& services) {
  KeyInjector* keys = services.keys;
  if (keys == nullptr) return false;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kModifierReleaseWaitMs);
  for (;;) {
    // Read before the deadline is checked, so keys that are already up return without a sleep and
    // a release during the last sleep still counts. Super is not looked at.
    const HeldModifiers held = keys->held();
    if (!held.shift && !held.alt && !held.control) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    sleep_ms(kModifierPollMs);
  }
}

bool inject_paste_keystroke(Services& services, PasteKeystroke keystroke) {
  const bool released = wait_modifiers_released(services);
  // Checked after the wait, since the window in front can change during those 180 ms, and before
  // any key event, forced releases included.
  if (foreground_is_elevated(services)) return false;
  KeyInjector* keys = services.keys;
  if (keys == nullptr || !keys->ready()) return false;
  if (!released) {
    // The user's held keys would turn the paste into another shortcut.
    (void)keys->send(InjectedKey::Shift, false);
    (void)keys->send(InjectedKey::Alt, false);
    (void)keys->send(InjectedKey::Control, false);
    sleep_ms(kAfterForcedReleaseMs);
  }
  std::vector<InjectedKey> held;
  InjectedKey key = InjectedKey::V;
  switch (keystroke) {
    case PasteKeystroke::ControlV:
      held = {InjectedKey::Control};
      break;
    case PasteKeystroke::ControlShiftV:
      held = {InjectedKey::Control, InjectedKey::Shift};
      break;
    case PasteKeystroke::ShiftInsert:
      held = {InjectedKey::Shift};
      key = InjectedKey::Insert;
      break;
  }
  bool ok = true;
  // The send stands left of && so that it runs even after an earlier failure; with the operands
  // swapped, one failed press would leave the later releases unsent.
  for (const InjectedKey modifier : held) ok = keys->send(modifier, true) && ok;
  ok = tap(*keys, key) && ok;
  // Reverse order nests the keys: Control down, Shift down, V down and up, Shift up, Control up.
  for (auto it = held.rbegin(); it != held.rend(); ++it) ok = keys->send(*it, false) && ok;
  return ok;
}

bool inject_ctrl_v(Services& services) {
  return inject_paste_keystroke(services, PasteKeystroke::ControlV);
}

// Must run once the target has the focus, because the answer depends on the window in front at
// that moment.
std::optional<PasteKeystroke> prepare_target_keystroke(Services& services) {
  ForegroundWindow* desktop = services.foreground;
  if (desktop == nullptr) return PasteKeystroke::ControlV;
  const NativeWindow front = desktop->foreground();
  if (front == 0) return PasteKeystroke::ControlV;
  const PasteKeystroke keystroke = paste_keystroke_for_class(desktop->facts(front).class_name);
  if (keystroke != PasteKeystroke::ShiftInsert) return keystroke;
  // Shift+Insert would paste whatever PRIMARY held before.
  const Status shared = services.clipboard != nullptr ? services.clipboard->share_with_primary()
                                                      : fail("no clipboard is available");
  if (!shared) {
    log_diagnostic(kTag, "paste primary selection not taken: " + shared.error());
    return std::nullopt;
  }
  return keystroke;
}

// Control still down after the wait serves as the paste's own modifier, so the user can hold it
// through several presses. Otherwise inject_ctrl_v waits again, so keys that stay down can cost
// two waits, about 360 ms.
bool inject_v_with_held_ctrl(Services& services) {
  KeyInjector* keys = services.keys;
  if (keys != nullptr && !wait_modifiers_released(services)) {
    const HeldModifiers held = keys->held();
    if (held.control && !held.shift && !held.alt && !held.super) {
      if (foreground_is_elevated(services)) return false;
      if (!keys->ready()) return false;
      return tap(*keys, InjectedKey::V);
    }
  }
  return inject_ctrl_v(services);
}

void press_left_arrow_n(Services& services, std::uint32_t count) {
  KeyInjector* keys = services.keys;
  if (count == 0 || keys == nullptr || !keys->ready()) return;
  for (std::uint32_t i = 0; i < count; ++i) (void)tap(*keys, InjectedKey::Left);
}

std::uint32_t caret_moves_for(std::string_view text, std::uint64_t offset) {
  if (offset == 0 || text.empty()) return 0;
  const icu::UnicodeString units = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  const std::int32_t length = units.length();
  // Compared in 64 bits before the narrowing cast, so an offset longer than the text means its
  // beginning.
  const std::int32_t target =
      offset >= static_cast<std::uint64_t>(length) ? 0 : length - static_cast<std::int32_t>(offset);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> clusters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !clusters) {
    // Without the segmentation data the units are the best count there is.
    return static_cast<std::uint32_t>(length - target);
  }
  clusters->setText(units);
  // One press per cluster that starts at or after the cursor; a cursor inside a cluster stays
  // after it, where the caret can be.
  std::uint32_t moves = 0;
  clusters->last();
  // Take a, b and an emoji of two units, four in all. Offset 2 gives target 2: the emoji starts at
  // 2 and counts, b at 1 ends the loop, so one press. Offset 1 gives target 3, inside the emoji,
  // and no press.
  for (std::int32_t start = clusters->previous();
       start != icu::BreakIterator::DONE && start >= target; start = clusters->previous()) {
    ++moves;
  }
  return moves;
}

bool paste_on_main_thread(Services& services, std::string_view caller, std::uint32_t cursor) {
  log_diagnostic(kTag, "paste focus before hide: " + log_focus_state(services));
  hide_paste_strip(services);
  if (caller == "main") hide_main_window(services);
  restore_source_focus(services);
  log_diagnostic(kTag, "paste focus immediately after restore: " + log_focus_state(services));
  sleep_ms(kAfterFocusRestoreMs);
  log_diagnostic(kTag, "paste focus before Ctrl+V injection: " + log_focus_state(services));
  const std::optional<PasteKeystroke> keystroke = prepare_target_keystroke(services);
  const bool ok = keystroke && inject_paste_keystroke(services, *keystroke);
  log_diagnostic(kTag, std::string("paste Ctrl+V injection result: ") + (ok ? "true" : "false"));
  // Left presses follow only a delivered paste; otherwise they would move the caret in text that
  // did not change. The pause gives the target time to insert the text, and a failed press does
  // not alter the answer.
  if (ok && cursor != 0) {
    sleep_ms(kBeforeCursorMovesMs);
    press_left_arrow_n(services, cursor);
  }
  return ok;
}

bool paste_into_target(Services& services, std::string caller, std::uint32_t cursor) {
  try {
    auto answer = services.main_thread.invoke([&services, caller = std::move(caller), cursor] {
      return paste_on_main_thread(services, caller, cursor);
    });
    return answer.get();
  } catch (...) {
    // The main thread ended before it ran the paste, or the pass threw.
    return false;
  }
}

}  // namespace tarno
