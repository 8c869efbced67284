// The paste keystroke: Ctrl+V (a terminal's own paste key) typed into the application a paste
// returns to, the Left presses that put the caret on a snippet's cursor, and the pass on the main
// thread that hides our windows, gives the focus back and types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/services.h"
#include "paste/terminals.h"

namespace tarno {

// How long the user's held modifiers are waited for, polled every 10 ms.
inline constexpr int kModifierReleaseWaitMs = 180;
inline constexpr int kModifierPollMs = 10;
inline constexpr int kAfterForcedReleaseMs = 20;
inline constexpr int kAfterFocusRestoreMs = 90;
inline constexpr int kBeforeCursorMovesMs = 40;

// True when the window in front belongs to another user: nothing is typed into it. Our own rights
// never widen this on Linux (there is no elevation to pass on).
bool foreground_is_elevated(Services& services);

// True when Shift, Alt and Control are all up within the wait.
bool wait_modifiers_released(Services& services);

// The keystroke, after releasing what the user still holds; true when it was delivered.
bool inject_paste_keystroke(Services& services, PasteKeystroke keystroke);

// Ctrl+V, after releasing what the user still holds; true when it was delivered.
bool inject_ctrl_v(Services& services);

// The keystroke that pastes into the window in front, from its class. For a terminal that pastes
// only PRIMARY, PRIMARY is taken with what the clipboard holds; none when that failed.
std::optional<PasteKeystroke> prepare_target_keystroke(Services& services);

// The paste stack's step while the user holds only Control: V alone; otherwise inject_ctrl_v.
bool inject_v_with_held_ctrl(Services& services);

void press_left_arrow_n(Services& services, std::uint32_t count);

// The Left presses that move the caret `offset` UTF-16 units back from the end of `text`, counted
// as the caret moves: one per grapheme cluster (an emoji sequence or a CRLF is one).
std::uint32_t caret_moves_for(std::string_view text, std::uint64_t offset);

// Hides the strip (and the main window when it asked), returns the focus, types the target's paste
// keystroke and moves the caret. Runs on the main thread; answers whether the keystroke was
// delivered.
bool paste_on_main_thread(Services& services, std::string_view caller, std::uint32_t cursor);

// Runs paste_on_main_thread there and waits for its answer; false when the main thread is gone.
bool paste_into_target(Services& services, std::string caller, std::uint32_t cursor);

}  // namespace tarno
