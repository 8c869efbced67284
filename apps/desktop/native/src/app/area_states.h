// Every area's own part of the shared state, made in one place: the application is the only part
// of the core that sees them all.
#pragma once

#include "bridge/services.h"
#include "state/app_state.h"

namespace tarno {

// Makes each area's record now, on the calling thread, before any thread of an area can reach it.
void make_area_states(AppState& state);

// Connects AppState::tray_notice to the tray; an empty `services` pointer disconnects it, after
// which a change reaches nobody.
void connect_tray_notice(AppState& state, Services* services);

}  // namespace tarno
