// Local-network commands: thin wrappers around the service's operations.
#include "sync/lan_commands.h"

#include <mutex>

#include "bridge/handler.h"
#include "bridge/registry.h"
#include "bridge/services.h"
#include "sync/lan_service.h"

namespace tarno {

// Binds the pages' command names to the service's operations, each handler unpacking its arguments
// and passing the result or failure back. Start, stop and re-tag run under control_lock, while the
// sending and listing handlers work on the shared state without taking it here. The firewall query
// has a fixed empty answer.
void register_lan_commands(bridge::CommandRegistry& registry) {
  using namespace bridge;
  registry.register_handler("start_p2p_sync",
                            with(Arg<std::string>{"deviceId"}, Arg<std::string>{"discoveryTag"})
                                .run([](Services& services, std::string device_id,
                                        std::string tag) -> Outcome<std::uint32_t> {
                                  const auto ctx = lan_context(services);
                                  // Held for the whole start: start_lan_service tests the running
                                  // flag first and sets it only after binding, so two overlapping
                                  // starts could each open a listener.
                                  std::lock_guard control(ctx.lan->control_lock);
                                  auto port = start_lan_service(ctx, device_id, tag);
                                  if (!port) return port.failure();
                                  return std::uint32_t{*port};
                                }));
  registry.register_handler("stop_p2p_sync", with().run([](Services& services) {
    const auto ctx = lan_context(services);
    // Keeps a stop from falling between the steps of a start or re-tag. end_lan_service takes the
    // same lock.
    std::lock_guard control(ctx.lan->control_lock);
    stop_lan_service(ctx);
    return Done{};
  }));
  registry.register_handler(
      "set_p2p_discovery_tag",
      with(Arg<std::string>{"discoveryTag"}).run([](Services& services, std::string tag) {
        const auto ctx = lan_context(services);
        std::lock_guard control(ctx.lan->control_lock);
        // Fails when the service has ended, or when no earlier start has stored a device id and
        // port.
        return retag_lan_service(ctx, tag);
      }));
  registry.register_handler(
      "send_p2p_frame", with(WholeRequest{}).run([](Services& services, RawRequest request) {
        // The dispatcher has refused a missing, empty or non-ASCII peer header.
        const std::string peer(request.header("tarno-peer-id").value_or(""));
        return std::uint64_t{send_frame_to_peer(*services.state.lan, peer, request.body)};
      }));
  registry.register_handler(
      "broadcast_p2p_frame", with(WholeRequest{}).run([](Services& services, RawRequest request) {
        return std::uint64_t{broadcast_lan_frame(*services.state.lan, request.body)};
      }));
  registry.register_handler("transfer_reachable_peers", with().run([](Services& services) {
    // The ids come from discovered endpoints, so a listed peer need not have an open connection.
    return lan_reachable_peers(*services.state.lan);
  }));
  // Linux has no per-program inbound block rules to read; the pages warn on Windows only.
  registry.register_handler("lan_firewall_blocked",
                            with().run([](Services&) { return std::vector<std::string>{}; }));
}

}  // namespace tarno
