// The bridge commands of desktop integration: notifications, the activation and Explorer queues,
// The bridge commands of desktop integration: notifications, the activation and Explorer queues,
// the device name, network settings, the intent inbox, the map-snapshot answers, drag-out,
// inspecting and revealing files, and saving the support log.
#pragma once

namespace tarno {

namespace bridge {
class CommandRegistry;
}

void register_os_integration_commands(bridge::CommandRegistry& registry);

}  // namespace tarno
