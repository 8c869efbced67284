// Capture's own part of the shared state: what the clipboard monitor last saw and which of its
// generations is the live one.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "core/locked.h"
#include "state/records.h"

namespace tarno {

struct CaptureStatus {
  std::optional<std::int64_t> last_capture_at;
  std::string clipboard_access = "granted";
  std::optional<std::string> current_source_app;
  std::optional<std::string> ignored_reason;
  Instant last_monitor_tick{};  // stamped from the Clock when the monitor starts
};

struct CaptureMonitorState {
  Locked<CaptureStatus> status;
  // Raised by each start; a monitor whose generation is no longer this one ends at its next pass.
  std::atomic<std::uint64_t> monitor_generation{0};
  Locked<std::string> last_fingerprint;
};

}  // namespace tarno
