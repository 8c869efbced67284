// Pause, status, ownership and outcome reports. Lock order: pause before status, owner before
// buffer; nothing else nests.
#include "capture/capture_state.h"

#include <fstream>
#include <sstream>

#include "bridge/events.h"
#include "core/diagnostic_log.h"
#include "storage/paths.h"

namespace tarno {
namespace {

// now + seconds on the monotonic clock, or none when that is past the clock's end.
std::optional<Instant> checked_later(Instant now, std::uint64_t milliseconds) {
  // Room is counted in whole milliseconds and rounds down, so the sum below stays within the
  // clock's range.
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Instant::max() - now);
  // The sign is tested before the cast, because a negative count would turn into a huge unsigned
  // number and let every span pass.
  if (room.count() < 0 || milliseconds > static_cast<std::uint64_t>(room.count())) {
    return std::nullopt;
  }
  return now + std::chrono::milliseconds(milliseconds);
}

// Divides before multiplying, so a product past 64 bits comes back as none and not as a small
// wrapped span; 15 minutes give 900'000.
std::optional<std::uint64_t> checked_minutes_ms(std::uint64_t minutes) {
  if (minutes > UINT64_MAX / 60'000) return std::nullopt;
  return minutes * 60'000;
}

// The error-code overload keeps a missing file or a failed removal from throwing; the result is
// dropped.
void remove_file(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
}

}  // namespace

void encode_fields(bridge::ObjectWriter& out, const CaptureState& s) {
  out.field("paused", s.paused)
      .field("pausedForMinutes", s.paused_for_minutes)
      .field("clipboardAccess", s.clipboard_access)
      .field("monitorStalled", s.monitor_stalled)
      .field("lastCaptureAt", s.last_capture_at)
      .field("currentSourceApp", s.current_source_app)
      .field("ignoredReason", s.ignored_reason)
      .field("pausedReason", s.paused_reason);
}

void encode_fields(bridge::ObjectWriter& out, const ClaimCaptureOwnerReply& r) {
  out.field("isOwner", r.is_owner).field("pending", r.pending);
}

// A failed lookup becomes none, which set_capture_paused and load_capture_pause take as "keep
// nothing on disk".
std::optional<std::filesystem::path> capture_data_folder() {
  auto folder = application_data_dir();
  if (!folder) return std::nullopt;
  return std::move(folder).value();
}

// Reads the pause and the status under nested locks, so the two halves belong together. It changes
// nothing: a timer that has run out still shows as paused with 0 minutes left until
// is_capture_paused ends it.
CaptureState capture_state_snapshot(AppState& state, const Clock& clock) {
  const Instant now = clock.now();
  return state.capture_pause.with([&](CapturePause& pause) {
    CaptureState out;
    out.paused = pause.paused;
    if (pause.resume_at) {
      const auto left =
          *pause.resume_at > now
              ? std::chrono::duration_cast<std::chrono::seconds>(*pause.resume_at - now).count()
              : 0;
      // Rounds up, so a pause shows 0 minutes only with less than a second left: 61 s give 120 /
      // 60 = 2, 60 s give 119 / 60 = 1.
      out.paused_for_minutes = (static_cast<std::uint64_t>(left) + 59) / 60;
    }
    if (pause.paused) out.paused_reason = pause.resume_at ? "timer" : "manual";
    state.capture->status.with([&](CaptureStatus& status) {
      out.clipboard_access = status.clipboard_access;
      out.current_source_app = status.current_source_app;
      out.ignored_reason = status.ignored_reason;
      if (status.last_capture_at) {
        out.last_capture_at = static_cast<std::uint64_t>(*status.last_capture_at);
      }
      // A pass waits about a second at most before it stamps its tick, so the two-second limit
      // leaves room for one late pass. A tick stamped after `now` was read gives a negative
      // difference, which does not count as stalled.
      out.monitor_stalled = !pause.paused && now - status.last_monitor_tick > kMonitorStallAfter;
    });
    return out;
  });
}

bool is_capture_paused(AppState& state, const Clock& clock) {
  const Instant now = clock.now();
  return state.capture_pause.with([&](CapturePause& pause) {
    // Ending the pause is left to whoever asks; the monitor asks on each pass. A resume time equal
    // to now counts as reached, and a pause without one stays until it is lifted.
    if (pause.paused && pause.resume_at && *pause.resume_at <= now) {
      pause.paused = false;
      pause.resume_at.reset();
    }
    return pause.paused;
  });
}

// Sets the shared state first and the file second, so the change holds in this run even when the
// folder is none or the write fails.
void set_capture_paused(AppState& state, const Clock& clock, bool paused,
                        std::optional<std::uint64_t> minutes,
                        const std::optional<std::filesystem::path>& folder) {
  // A span the clocks cannot hold is a pause without end, never an overflow.
  std::optional<std::uint64_t> span_ms;
  if (paused && minutes) span_ms = checked_minutes_ms(*minutes);
  std::optional<Instant> resume_at;
  if (span_ms) resume_at = checked_later(clock.now(), *span_ms);
  // Drops the span along with the instant, so that memory and file both say "no end" when the
  // monotonic clock cannot hold it.
  if (!resume_at) span_ms.reset();
  state.capture_pause.with([&](CapturePause& pause) {
    pause.paused = paused;
    pause.resume_at = paused ? resume_at : std::nullopt;
  });
  if (!folder) return;
  const auto file = *folder / kCapturePauseFile;
  if (!paused) {
    remove_file(file);
    return;
  }
  // A null resume time stands for a pause without end; load_capture_pause reads anything but an
  // unsigned number that way.
  std::string resume = "null";
  if (span_ms) {
    // The file holds wall-clock time, since a monotonic instant has no meaning in a later process.
    // At 1'000'000 ms a 15-minute pause is written as 1'900'000.
    const auto now_ms = static_cast<std::uint64_t>(clock.unix_ms());
    if (*span_ms <= UINT64_MAX - now_ms) resume = std::to_string(now_ms + *span_ms);
  }
  if (create_private_directories(*folder)) {
    (void)write_private_file(file, "{\"paused\":true,\"resumeAtMs\":" + resume + "}");
  }
}

// Can only raise a pause, not lift one: each early return leaves the shared state as it was.
void load_capture_pause(AppState& state, const Clock& clock,
                        const std::optional<std::filesystem::path>& folder) {
  if (!folder) return;
  const auto file = *folder / kCapturePauseFile;
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return;
  // With the last argument false, broken text gives a discarded value instead of an exception; the
  // empty object put in its place then fails the check below and the file is removed.
  const nlohmann::json parsed = nlohmann::json::parse(text.str(), nullptr, false);
  const nlohmann::json document = parsed.is_discarded() ? nlohmann::json::object() : parsed;
  const auto paused = document.is_object() ? document.find("paused") : document.end();
  // Only a literal true counts as paused; a missing key, 1 or "true" removes the file.
  if (!document.is_object() || paused == document.end() || *paused != true) {
    remove_file(file);
    return;
  }
  const auto resume = document.find("resumeAtMs");
  if (resume == document.end() || !resume->is_number_unsigned()) {
    state.capture_pause.set(CapturePause{std::nullopt, true});
    return;
  }
  const std::uint64_t resume_ms = resume->get<std::uint64_t>();
  const auto now_ms = static_cast<std::uint64_t>(clock.unix_ms());
  // The timer ran out while nothing was running, so capture starts unpaused and the stale file
  // goes.
  if (resume_ms <= now_ms) {
    remove_file(file);
    return;
  }
  // A resume time the monotonic clock cannot hold keeps the pause without end.
  state.capture_pause.set(CapturePause{checked_later(clock.now(), resume_ms - now_ms), true});
}

// The first window to ask becomes the owner and stays it here; a later claim by another window
// gets false and no payloads. The owner may claim again and receives what was buffered since.
ClaimCaptureOwnerReply claim_capture_owner(AppState& state, const std::string& window) {
  ClaimCaptureOwnerReply reply = state.capture_owner.with([&](std::optional<std::string>& owner) {
    ClaimCaptureOwnerReply r;
    if (!owner) owner = window;
    r.is_owner = *owner == window;
    if (r.is_owner) {
      // Swapping with the fresh empty vector empties the buffer in the same step, so no payload is
      // handed out by two claims.
      state.pending_payloads.with(
          [&](std::vector<ClipPayload>& buffer) { r.pending.swap(buffer); });
    }
    return r;
  });
  log_diagnostic("capture.owner.claim", "window=" + window +
                                            " isOwner=" + (reply.is_owner ? "true" : "false") +
                                            " pending=" + std::to_string(reply.pending.size()));
  return reply;
}

CaptureState report_capture_outcome(AppState& state, const Clock& clock, EventSink& events,
                                    std::optional<std::string> source_app,
                                    std::optional<std::string> ignored_reason) {
  log_diagnostic("capture.outcome", std::string("status=") +
                                        (ignored_reason ? "ignored" : "stored") +
                                        " sourceAppKnown=" + (source_app ? "true" : "false"));
  // Worked out before the lambda moves the reason away; no reason means the payload was stored.
  const bool stored = !ignored_reason;
  const std::int64_t now_ms = clock.unix_ms();
  state.capture->status.with([&](CaptureStatus& status) {
    status.current_source_app = std::move(source_app);
    status.ignored_reason = std::move(ignored_reason);
    // An ignored payload leaves the time of the last stored one standing.
    if (stored) status.last_capture_at = now_ms;
  });
  // Taken after the status lock is released: the snapshot locks pause and then status, so calling
  // it inside the lambda would turn the lock order around.
  CaptureState snapshot = capture_state_snapshot(state, clock);
  (void)bridge::emit_all(events, bridge::event::kCaptureChanged, snapshot);
  return snapshot;
}

void log_capture_debug(std::string_view event, std::string_view fields_json) {
  log_diagnostic("ts", std::string(event) + " fields=" + std::string(fields_json));
}

}  // namespace tarno
