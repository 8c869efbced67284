// What the core knows about capture as a whole: the pause (kept across restarts in
// "capture-pause.json"), the status the pages and the tray show, the capture owner and the pages'
// reports of what became of each payload.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bridge/encode.h"
#include "capture/capture_monitor_state.h"
#include "clipboard/payload.h"
#include "core/clock.h"
#include "core/event_sink.h"
#include "state/app_state.h"

namespace tarno {

inline constexpr const char* kCapturePauseFile = "capture-pause.json";
inline constexpr auto kMonitorStallAfter = std::chrono::seconds(2);

struct CaptureState {
  bool paused = false;
  std::optional<std::uint64_t> paused_for_minutes;
  std::string clipboard_access;
  bool monitor_stalled = false;
  std::optional<std::uint64_t> last_capture_at;
  std::optional<std::string> current_source_app;
  std::optional<std::string> ignored_reason;
  std::optional<std::string> paused_reason;
};
void encode_fields(bridge::ObjectWriter& out, const CaptureState& s);

struct ClaimCaptureOwnerReply {
  bool is_owner = false;
  std::vector<ClipPayload> pending;
};
void encode_fields(bridge::ObjectWriter& out, const ClaimCaptureOwnerReply& r);

// Where the pause file and the clipboard sequence live; none when the folder cannot be told.
std::optional<std::filesystem::path> capture_data_folder();

CaptureState capture_state_snapshot(AppState& state, const Clock& clock);
// Ends a timed pause whose time has come (no file is touched, no event sent); answers the flag.
bool is_capture_paused(AppState& state, const Clock& clock);
// A number of minutes too large for the clock pauses with no end.
void set_capture_paused(AppState& state, const Clock& clock, bool paused,
                        std::optional<std::uint64_t> minutes,
                        const std::optional<std::filesystem::path>& folder);
void load_capture_pause(AppState& state, const Clock& clock,
                        const std::optional<std::filesystem::path>& folder);

ClaimCaptureOwnerReply claim_capture_owner(AppState& state, const std::string& window);
CaptureState report_capture_outcome(AppState& state, const Clock& clock, EventSink& events,
                                    std::optional<std::string> source_app,
                                    std::optional<std::string> ignored_reason);
// `fields_json` is the fields as compact JSON.
void log_capture_debug(std::string_view event, std::string_view fields_json);

}  // namespace tarno
