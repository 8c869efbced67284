// The bridge commands of the capture area: state, pause, ownership, outcome reports, the pages'
// capture trace and the monitor restart.
#pragma once

#include "bridge/registry.h"
#include "capture/monitor.h"
#include "core/services.h"

namespace tarno {

void register_capture_commands(bridge::CommandRegistry& registry);

// The monitor's context for these services; none without a clipboard.
std::optional<MonitorContext> monitor_context_of(Services& services);

}  // namespace tarno
