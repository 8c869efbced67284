// The heads-up display's own part of the shared state: the message showing, its placement, the
// panel's hit area and the display's flags.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/locked.h"
#include "state/records.h"

namespace tarno {

struct HudState {
  Locked<std::optional<HudMessage>> message;
  std::atomic<std::uint64_t> seq{0};
  Locked<std::optional<std::pair<double, double>>> position;
  Locked<std::optional<std::pair<double, double>>> hit_size;
  Locked<std::optional<double>> hit_top;
  std::atomic<bool> enabled{false};
  std::atomic<bool> at_bottom{false};
  std::atomic<bool> hovered{false};
};

}  // namespace tarno
