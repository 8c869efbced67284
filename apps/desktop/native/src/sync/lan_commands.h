// The commands through which the pages drive the local-network service.
#pragma once

namespace tarno::bridge {
class CommandRegistry;
}

namespace tarno {

// start_p2p_sync, stop_p2p_sync, set_p2p_discovery_tag, send_p2p_frame, broadcast_p2p_frame,
// transfer_reachable_peers and lan_firewall_blocked.
void register_lan_commands(bridge::CommandRegistry& registry);

}  // namespace tarno
