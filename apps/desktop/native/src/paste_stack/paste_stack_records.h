// How the run's progress travels to the pages: the reply of get_paste_stack_progress and the
// payload of "paste-stack://changed", keys in this order.
#pragma once

#include <cstdint>

#include "bridge/encode.h"
#include "state/records.h"

namespace tarno::bridge {

inline void encode_fields(ObjectWriter& out, const PasteStackProgress& p) {
  out.field("remaining", static_cast<std::uint64_t>(p.remaining));
  out.field("total", static_cast<std::uint64_t>(p.total));
  out.field("active", p.active);
  out.field("paused", p.paused);
  out.field("currentIndex", static_cast<std::uint64_t>(p.current_index));
  out.field("targetChanged", p.target_changed);
}

}  // namespace tarno::bridge
