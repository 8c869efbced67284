// The paste strip's own part of the shared state: its temporary shortcuts while it shows
// passively, when it was last shown, and whether the next summon takes the focus.
#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include "core/locked.h"
#include "platform/shortcut.h"
#include "state/records.h"

namespace tarno {

struct StripState {
  Locked<std::vector<Shortcut>> index_shortcuts;
  Locked<std::optional<Shortcut>> escape_shortcut;
  Locked<std::optional<Instant>> shown_at;
  std::atomic<bool> opens_focused{true};
};

}  // namespace tarno
