// The paste target area's own part of the shared state: the window a paste gives the focus back
// to. The executable behind it is shared (AppState::paste_target).
#pragma once

#include <cstdint>

#include "core/locked.h"

namespace tarno {

struct PasteTargetState {
  // A platform window id, 0 for none.
  Locked<std::uint64_t> return_window{0};
};

}  // namespace tarno
