// The bridge commands of the capture area: state, pause, ownership, outcome reports, the pages'
// capture trace and the monitor restart.
#pragma once

#include "bridge/registry.h"
#include "bridge/services.h"
#include "capture/monitor.h"

namespace tarno {

void register_capture_commands(bridge::CommandRegistry& registry);

// The monitor's context for these services; none without a clipboard.
std::optional<MonitorContext> monitor_context_of(Services& services);

}  // namespace tarno
