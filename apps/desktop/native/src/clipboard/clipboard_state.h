// The clipboard area's own part of the shared state: the bytes of captured payloads waiting for
// their tickets, and the fingerprints of our own recent writes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/locked.h"
#include "state/records.h"

namespace tarno {

struct CaptureBytes {
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> held;
  std::uint64_t next_ticket = 0;
};

struct ClipboardState {
  Locked<CaptureBytes> capture_bytes;
  Locked<std::vector<std::pair<std::string, Instant>>> own_writes;
};

}  // namespace tarno
