// The paste stack's run: a list of texts pasted one per Ctrl+V press into the application the run
// started over. While a run is active and not paused the core holds Ctrl+V as a global shortcut;
// each press writes the next text to the clipboard, types the paste and advances.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/services.h"
#include "paste_stack/paste_stack_state.h"
#include "platform/shortcut.h"

namespace tarno {

namespace bridge {
class CommandRegistry;
}

// How long a step waits for the main thread to type the paste, and how long it lets the target
// read the clipboard before the position moves on.
inline constexpr int kStackKeystrokeWaitMs = 2000;
inline constexpr int kStackAfterPasteMs = 90;

// The run's one shortcut: Control with V.
Shortcut paste_stack_shortcut();

// What the tray and diagnostics read of the run: a plain copy, none of it locked.
struct PasteStackSnapshot {
  bool active = false;
  bool paused = false;
  bool target_changed = false;
  std::size_t current_index = 0;
  std::size_t total = 0;
  std::optional<std::string> target;
};
PasteStackSnapshot paste_stack_snapshot(Services& services);

// Starts a run over `texts` at `start_index` (clamped to the last text; none starts at 0), over
// the current paste target. False, with no run left, when there are no texts or Ctrl+V cannot be
// taken (another client holds it).
bool start_paste_stack(Services& services, std::vector<std::string> texts,
                       std::optional<std::uint64_t> start_index);
// Pausing gives Ctrl+V back; resuming takes it again (staying paused when it cannot) and forgets
// the target, so the next press fixes it anew. Without a run, resuming does nothing.
void pause_paste_stack(Services& services, bool paused);
// Skipping past the last text ends the run. Skip, repeat and reset leave Ctrl+V as it is.
void skip_paste_stack(Services& services);
void repeat_paste_stack(Services& services);
void reset_paste_stack(Services& services);
// Ends the run (also how a completed run ends) and publishes its last position.
void cancel_paste_stack(Services& services);
// The tray's Stop item.
void tray_cancel_paste_stack(Services& services);
PasteStackProgress get_paste_stack_progress(Services& services);
// The progress last published; none before the first publication.
std::optional<PasteStackProgress> published_paste_stack_progress(Services& services);

// Publishes the run's progress when there is a run; nothing otherwise.
void refresh_paste_stack_progress(Services& services);
// Keeps the progress as the last published, tells the tray (through AppState::tray_notice) and
// sends "paste-stack://changed" to every window.
void publish_paste_stack_progress(Services& services, const PasteStackProgress& progress);
// The tooltip and submenu the tray shows for this progress.
PasteStackTrayView paste_stack_tray_view(Services& services, const PasteStackProgress& progress);

// One Ctrl+V press of a run, on the calling thread: checks the target, writes the next text,
// has the main thread type it, and advances unless the position moved meanwhile. A press while
// another step runs is dropped.
void paste_next_stack_item(Services& services);
// What the shortcut handler calls for a press: the step on a thread of its own.
void run_paste_stack_step(Services& services);
// The handler's call for the release of the key a press held.
void paste_stack_key_released(Services& services);
// How long a step waits for the pressed V to be let go before it types.
inline constexpr int kStackKeyReleaseWaitMs = 500;
// Types the paste on the main thread; false when it was not typed or no answer came within 2 s.
bool paste_keystroke_on_main_thread(Services& services);

void register_paste_stack_commands(bridge::CommandRegistry& registry);

}  // namespace tarno
