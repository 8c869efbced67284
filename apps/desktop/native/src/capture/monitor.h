// The clipboard monitor: one background thread (one live generation at a time) that wakes on owner
// changes of the clipboard, or at least once a second as the heartbeat of capture, and turns each
// new clipboard content into at most one capture.
//
// X11 has no clipboard sequence number. The monitor's sequence is the owner's window folded with
// the server time at which it took the clipboard, persisted in "clipboard-sequence" so a restart
// with the same clipboard captures nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "capture/capture_monitor_state.h"
#include "core/clock.h"
#include "core/event_sink.h"
#include "platform/clipboard.h"
#include "state/app_state.h"

namespace tarno {

inline constexpr const char* kClipboardSequenceFile = "clipboard-sequence";
inline constexpr auto kMonitorWait = std::chrono::seconds(1);
inline constexpr auto kMonitorSettle = std::chrono::milliseconds(40);

struct MonitorContext {
  AppState& state;
  Clipboard& clipboard;
  EventSink& events;
  const Clock& clock;
  std::optional<std::filesystem::path> folder;  // the application data folder
};

// Raises the generation and starts a monitor for it; the previous one ends at its next pass.
void start_clipboard_monitor(const MonitorContext& context);
// Retires every monitor, ends the clipboard reads they are waiting on and waits until none runs
// (at most about a second and a capture). The clipboards read nothing afterwards.
void stop_clipboard_monitors(AppState& state);
void run_clipboard_monitor(MonitorContext context, std::uint64_t generation);

std::optional<std::uint64_t> load_clipboard_sequence(
    const std::optional<std::filesystem::path>& folder);
void save_clipboard_sequence(const std::optional<std::filesystem::path>& folder,
                             std::uint64_t number);

// The sequence of the clipboard now. When the owner's time is unknown (it took the clipboard
// before we watched and does not tell) and it is the owner the last sequence was taken from, the
// clipboard is taken to be unchanged.
std::uint64_t clipboard_sequence(const ClipboardOwner& owner, std::optional<std::uint64_t> last);

}  // namespace tarno
