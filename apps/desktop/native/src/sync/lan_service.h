// The core's local-network service: a TCP listener, discovery of the devices of the same group,
// and at most one sync link per peer (16 at most), each with a reader and a writer thread. The
// payloads are the pages' business; the service knows only the hello that opens a link and the
// transfer call (first byte 5), which it keeps from the pages.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/clock.h"
#include "core/event_sink.h"
#include "core/outcome.h"
#include "platform/service_discovery.h"
#include "state/lan_state.h"
#include "sync/lan_frame.h"

namespace tarno {

struct Services;

inline constexpr std::size_t kLanMaxConnections = 16;
inline constexpr unsigned kLanMaxHandshakes = 8;
inline constexpr auto kLanHandshakeTimeout = std::chrono::seconds(5);
inline constexpr auto kLanRetryPeriod = std::chrono::seconds(5);
inline constexpr auto kLanDialDeferral = std::chrono::seconds(12);
inline constexpr auto kLanConnectTimeout = std::chrono::seconds(2);
inline constexpr auto kLanDiscoveryShutdown = std::chrono::seconds(2);
inline constexpr std::string_view kLanNotStarted = "p2p sync has not been started";
inline constexpr std::string_view kLanEnded = "p2p sync has ended with the application";
// How long the end of the process waits for the threads (a handshake reads for 5 s at most).
inline constexpr auto kLanEndWait = std::chrono::seconds(6);

// What the service's threads reach. The event sink, clock and discovery backend outlive every
// thread of the service: the end of the process (or of a test) calls `end_lan_service` first.
struct LanContext {
  std::shared_ptr<LanState> lan;
  EventSink* events = nullptr;
  const Clock* clock = nullptr;
  // Null when the build has no discovery backend: registering then fails.
  ServiceDiscovery* discovery = nullptr;
};

LanContext lan_context(Services& services);

// Lifecycle, each run under the state's control lock by the commands.
// Binds the listener on first use, stores id and tag, registers; answers the port.
Outcome<std::uint16_t> start_lan_service(const LanContext& ctx, const std::string& device_id,
                                         const std::string& tag);
void stop_lan_service(const LanContext& ctx);
// kLanNotStarted before the first start; otherwise the registration's result under the new tag.
Status retag_lan_service(const LanContext& ctx, const std::string& tag);
// For the end of the process and of tests: stops, closes the listener and waits at most `within`
// for every thread of the service to end. Answers whether they all did. Starts and re-tags
// after it answer kLanEnded.
bool end_lan_service(const LanContext& ctx, std::chrono::milliseconds within);

// Discovery.
// The instance name: "tarno-" + id + "-" + the first 8 ASCII letters and digits of the tag.
std::string lan_instance_name(std::string_view device_id, std::string_view tag);
Status register_lan_service(const LanContext& ctx, const std::string& device_id,
                            const std::string& tag, std::uint16_t port);
// One pass over the known endpoints, dialling those due ("browse" or "retry").
void dial_lan_peer(const LanContext& ctx, std::string_view reason);
// Handles one resolved instance as the browse thread does (checks, endpoint, dial pass).
void handle_resolved_service(const LanContext& ctx, const ResolvedService& service,
                             const std::string& own_id, const std::string& own_tag);
// (own device id, own tag), or nothing while either is unset.
std::optional<std::pair<std::string, std::string>> local_lan_identity(LanState& lan);
// The address and port of a device's known endpoint; nothing while stopping, for an unknown
// device, or when the endpoint does not parse.
struct LanPeerAddress {
  std::string address;
  std::uint16_t port = 0;
};
std::optional<LanPeerAddress> lan_peer_address(LanState& lan, const std::string& device_id);
// The device ids of the known endpoints; none while stopping.
std::vector<std::string> lan_reachable_peers(LanState& lan);

// Links.
// Runs the handshake of one accepted connection; `peer` is its address text and port.
void handle_inbound_lan_connection(const LanContext& ctx, OwnedFd socket, std::string address,
                                   std::uint16_t port);
// Applies the connection rule; a kept link gets its threads.
void register_lan_peer(const LanContext& ctx, OwnedFd socket, std::optional<LanReader> reader,
                       const std::string& endpoint, const std::string& peer_id, bool inbound);
// Connections the payload was queued to; 0 for a payload over 16 MiB.
std::size_t send_frame_to_peer(LanState& lan, const std::string& device_id,
                               std::span<const std::uint8_t> payload);
// Links left after queueing the payload to each; 0 for a payload over 16 MiB.
std::size_t broadcast_lan_frame(LanState& lan, std::span<const std::uint8_t> payload);
void close_lan_connections(LanState& lan);
// Distinct device ids in the connection table.
std::size_t lan_peer_count(LanState& lan);

// Whether `a` sorts before `b` byte by byte (a proper prefix is smaller).
bool lan_id_less(std::string_view a, std::string_view b);

// Starts a thread of the service, counted until it ends; false when the system refused it.
bool start_lan_thread(LanState& lan, std::string_view name, std::function<void()> body);

}  // namespace tarno
