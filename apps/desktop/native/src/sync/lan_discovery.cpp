// Discovery and dialling, and the service's lifecycle: start, stop, re-tag and the end of the
// process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "bridge/events.h"
#include "bridge/services.h"
#include "core/utf8.h"
#include "sync/lan_address.h"
#include "sync/lan_service.h"

namespace tarno {
namespace {

// Turns service announcements into TCP connections, and starts, stops, re-tags and ends the
// service around them. start_lan_service opens the listener for an accept thread, then
// register_lan_service announces its port and starts a browse and a retry thread. Both lead to
// dial_lan_peer, which walks the remembered endpoints and registers the peers it reaches, while an
// accepted socket gets a hello thread of its own. The threads share LanState: a raised generation
// ends an older retry thread, and callers of start, stop and re-tag hold control_lock so that
// these do not overlap.
void diagnostic(const LanContext& ctx, std::string_view event, nlohmann::json fields) {
  bridge::emit_p2p_diagnostic(*ctx.events, event, fields);
}

// The first 8 characters of the tag, for reports.
std::string tag_prefix(std::string_view tag) {
  // Cuts by code point so that no multi-byte character is split; a tag that does not decode is cut
  // at 8 bytes.
  const auto points = decode_utf8(tag);
  if (!points) return std::string(tag.substr(0, 8));
  return encode_utf8(std::u32string_view(*points).substr(0, 8));
}

// The storage has room for either family; the length is that of the one filled in, as connect
// needs it.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// "1.2.3.4:5" or "[::1]:5".
std::optional<SocketAddress> parse_endpoint(std::string_view endpoint) {
  // The last colon, because a bracketed IPv6 host has its own: "[::1]:5" splits into "[::1]" and
  // "5".
  const auto colon = endpoint.rfind(':');
  if (colon == std::string_view::npos || colon + 1 >= endpoint.size()) return std::nullopt;
  std::string host(endpoint.substr(0, colon));
  const std::string port_text(endpoint.substr(colon + 1));
  // Five digits at most, so stoul can neither throw nor overflow; 99999 passes here and is refused
  // by the range test below.
  if (port_text.size() > 5 || !std::all_of(port_text.begin(), port_text.end(),
                                           [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const unsigned long port = std::stoul(port_text);
  if (port > 65535) return std::nullopt;
  SocketAddress out;
  // Only a bracketed host is read as IPv6. A bare one goes to the IPv4 parser and is refused
  // there.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) != 1) return std::nullopt;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    out.length = sizeof(sockaddr_in6);
    return out;
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) return std::nullopt;
  v4->sin_family = AF_INET;
  v4->sin_port = htons(static_cast<std::uint16_t>(port));
  out.length = sizeof(sockaddr_in);
  return out;
}

// A connected blocking socket, or the connect error's text.
Outcome<OwnedFd> connect_within(const SocketAddress& address, std::chrono::milliseconds timeout) {
  // Non-blocking, so that connect returns at once and poll can bound the wait.
  OwnedFd fd(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return fail(std::strerror(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) !=
      0) {
    if (errno != EINPROGRESS) return fail(std::strerror(errno));
    pollfd p{fd.get(), POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return fail("connection timed out");
    if (ready < 0) return fail(std::strerror(errno));
    // Writable means only that the attempt is over. SO_ERROR tells how it ended, for example with
    // a refusal.
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) return fail(std::strerror(error));
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Run on stop and re-tag, so that peers found under the old tag are not dialled again and the dial
// deferral is counted afresh.
void clear_discovered(LanState& lan) {
  lan.dialing.with([](auto& v) { v.clear(); });
  lan.known_endpoints.with([](auto& v) { v.clear(); });
  lan.first_dial.with([](auto& v) { v.clear(); });
}

// The number changes under the lock the retry thread waits with; otherwise the change could fall
// between its test and its sleep, and the wake-up would be lost.
void bump_generation(LanState& lan) {
  {
    std::lock_guard guard(lan.generation_lock);
    ++lan.generation;
  }
  lan.generation_changed.notify_all();
}

// Takes the registration out under its lock but shuts it down after releasing it, so other users
// of the lock do not wait for that. The null left behind makes a second call do nothing and tells
// start_lan_service that nothing is registered.
void shut_down_mdns(LanState& lan) {
  auto registration = lan.mdns.with([](auto& held) { return std::move(held); });
  if (registration) registration->shut_down(kLanDiscoveryShutdown);
}

// Dials once per period until the generation differs from its own. Because the wait tests the
// number first, a change made before the thread got here also ends it.
void run_retry(const LanContext& ctx, std::uint64_t generation) {
  LanState& lan = *ctx.lan;
  for (;;) {
    {
      std::unique_lock guard(lan.generation_lock);
      lan.generation_changed.wait_for(guard, kLanRetryPeriod,
                                      [&] { return lan.generation.load() != generation; });
    }
    if (lan.generation.load() != generation) return;
    dial_lan_peer(ctx, "retry");
  }
}

void run_accept(const LanContext& ctx, OwnedFd listener) {
  LanState& lan = *ctx.lan;
  for (;;) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    OwnedFd socket(
        ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
    // end_lan_service stores -1 before it shuts the socket down, so the accept which that wakes
    // finds the negative value here. After other failures the listener stays in use.
    if (!socket.valid()) {
      if (lan.listener.get() < 0) return;  // the end of the process
      continue;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    const std::uint16_t port = ntohs(peer.sin_port);
    // The shared holder keeps the lambda copyable and lets its body move the descriptor out
    // without being mutable.
    auto held = std::make_shared<OwnedFd>(std::move(socket));
    start_lan_thread(lan, "tarno-lan-hello", [ctx, held, address = std::string(text), port]() {
      handle_inbound_lan_connection(ctx, std::move(*held), address, port);
    });
  }
}

}  // namespace

LanContext lan_context(Services& services) {
  return LanContext{services.state.lan, &services.events, &services.clock, services.discovery};
}

// Skips characters other than ASCII letters and digits, and stops at eight: device "d1" with tag
// "ab-cd_efghij" gives "tarno-d1-abcdefgh".
std::string lan_instance_name(std::string_view device_id, std::string_view tag) {
  std::string prefix;
  for (const char c : tag) {
    if (prefix.size() == 8) break;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      prefix.push_back(c);
    }
  }
  return "tarno-" + std::string(device_id) + "-" + prefix;
}

// Nothing until a start has set both. A stop leaves them in place, so an answer does not mean the
// service is running.
std::optional<std::pair<std::string, std::string>> local_lan_identity(LanState& lan) {
  auto id = lan.own_device_id.get();
  auto tag = lan.own_tag.get();
  if (!id || !tag) return std::nullopt;
  return std::pair{std::move(*id), std::move(*tag)};
}

std::optional<LanPeerAddress> lan_peer_address(LanState& lan, const std::string& device_id) {
  if (lan.stopping.load()) return std::nullopt;
  const auto endpoint =
      lan.known_endpoints.with([&](const auto& known) -> std::optional<std::string> {
        const auto it = known.find(device_id);
        if (it == known.end()) return std::nullopt;
        return it->second;
      });
  // Parsing first makes the code below sound: the host is not empty, the colon exists and the port
  // fits. "[::1]:5" comes out as "::1" and 5.
  if (!endpoint || !parse_endpoint(*endpoint)) return std::nullopt;
  const auto colon = endpoint->rfind(':');
  std::string address = endpoint->substr(0, colon);
  if (address.front() == '[') address = address.substr(1, address.size() - 2);
  return LanPeerAddress{address,
                        static_cast<std::uint16_t>(std::stoul(endpoint->substr(colon + 1)))};
}

std::vector<std::string> lan_reachable_peers(LanState& lan) {
  if (lan.stopping.load()) return {};
  return lan.known_endpoints.with([](const auto& known) {
    std::vector<std::string> ids;
    for (const auto& [id, endpoint] : known) ids.push_back(id);
    return ids;
  });
}

// Announces the port and starts the threads that look for peers. Without discovery, or when the
// announcement fails, it returns before changing any shared state.
Status register_lan_service(const LanContext& ctx, const std::string& device_id,
                            const std::string& tag, std::uint16_t port) {
  if (ctx.discovery == nullptr) return fail("service discovery is not available");
  LanState& lan = *ctx.lan;
  ServiceAnnouncement announcement{
      lan_instance_name(device_id, tag), port, {{"device_id", device_id}, {"tag", tag}}};
  auto session = ctx.discovery->register_and_browse(announcement);
  if (!session) return session.failure();
  diagnostic(ctx, "listener_ready",
             {{"port", port}, {"instance", announcement.instance}, {"tag", tag_prefix(tag)}});
  lan.mdns.with([&](auto& held) { held = std::move(session->registration); });
  std::uint64_t generation;
  {
    std::lock_guard guard(lan.generation_lock);
    // Retires the retry thread of an earlier registration; the new number is kept for the one
    // started below.
    generation = ++lan.generation;
  }
  lan.generation_changed.notify_all();
  auto browse = std::make_shared<QueueReceiver<ResolvedService>>(std::move(session->browse));
  // The thread has its own copies of the id and tag, so it goes on filtering by the tag it was
  // registered under even after a re-tag.
  start_lan_thread(lan, "tarno-lan-browse", [ctx, browse, device_id, tag]() {
    while (auto service = browse->next()) handle_resolved_service(ctx, *service, device_id, tag);
  });
  start_lan_thread(lan, "tarno-lan-retry", [ctx, generation]() { run_retry(ctx, generation); });
  return Done{};
}

// Drops services without a device id, this device itself and those with another tag, then
// remembers one endpoint for the peer.
void handle_resolved_service(const LanContext& ctx, const ResolvedService& service,
                             const std::string& own_id, const std::string& own_tag) {
  const auto id = service.txt.find("device_id");
  if (id == service.txt.end()) {
    diagnostic(ctx, "browse_no_txt", {{"name", service.name}});
    return;
  }
  if (id->second == own_id) {
    diagnostic(ctx, "browse_self", {{"name", service.name}});
    return;
  }
  const auto tag = service.txt.find("tag");
  if (tag == service.txt.end() || tag->second != own_tag) {
    diagnostic(ctx, "browse_tag_mismatch", {{"name", service.name}});
    return;
  }
  std::vector<std::string> rejected;
  std::optional<std::pair<std::string, LanAddressClass>> candidate;
  for (const auto& address : service.addresses) {
    const auto cls = classify_lan_address(address);
    if (!cls) continue;
    if (!cls->dial_rank) {
      rejected.emplace_back(cls->name);
    } else if (!candidate || *cls->dial_rank < *candidate->second.dial_rank) {
      candidate = std::pair{address, *cls};
    }
  }
  if (!rejected.empty()) {
    // unique drops only neighbouring duplicates, hence the sort.
    std::sort(rejected.begin(), rejected.end());
    rejected.erase(std::unique(rejected.begin(), rejected.end()), rejected.end());
    diagnostic(ctx, "browse_non_lan",
               {{"name", service.name},
                {"rejected", rejected},
                {"dialable", candidate ? nlohmann::json(std::string(candidate->second.name))
                                       : nlohmann::json(nullptr)}});
  }
  if (candidate) {
    const auto endpoint = lan_endpoint_text(candidate->first, service.port);
    // A newer endpoint replaces the peer's earlier one. With no candidate, the earlier one stays
    // and may still be dialled below.
    ctx.lan->known_endpoints.with(
        [&](auto& known) { known.insert_or_assign(id->second, endpoint); });
  }
  dial_lan_peer(ctx, "browse");
}

void dial_lan_peer(const LanContext& ctx, std::string_view reason) {
  LanState& lan = *ctx.lan;
  // A copy, so that the lock is not held while connecting, which can take up to the timeout for
  // each peer.
  const auto known = lan.known_endpoints.get();
  for (const auto& entry : known) {
    // Named copies: lambdas below capture them, which structured bindings do not allow everywhere.
    const std::string& peer_id = entry.first;
    const std::string& endpoint = entry.second;
    const auto own_id = lan.own_device_id.get().value_or("");
    if (peer_id == own_id) continue;
    if (lan_id_less(peer_id, own_id)) {
      // The smaller id dials; we dial it only when it has not linked within the deferral.
      const auto now = ctx.clock->now();
      // try_emplace keeps the time of the first sighting. That pass measures zero and moves on; a
      // later one, often from the retry thread, dials once the deferral has passed.
      const auto first = lan.first_dial.with(
          [&](auto& times) { return times.try_emplace(peer_id, now).first->second; });
      if (now - first < kLanDialDeferral) continue;
    }
    const bool linked = lan.connections.with([&](const auto& table) {
      return std::any_of(table.begin(), table.end(),
                         [&](const LanConnection& c) { return c.device_id == peer_id; });
    });
    if (linked) continue;
    // The browse and retry threads can reach the same endpoint together; only the one whose insert
    // succeeds dials it.
    const bool added =
        lan.dialing.with([&](auto& dialing) { return dialing.insert(endpoint).second; });
    if (!added) continue;
    diagnostic(ctx, "browse_dial",
               {{"peerId", peer_id}, {"endpoint", endpoint}, {"reason", std::string(reason)}});
    // Each failure below must call this, or the endpoint would stay marked and later passes would
    // skip it. On success the mark stays and the endpoint goes to register_lan_peer.
    auto forget = [&] { lan.dialing.with([&](auto& dialing) { dialing.erase(endpoint); }); };
    const auto address = parse_endpoint(endpoint);
    if (!address) {
      forget();
      continue;
    }
    auto socket = connect_within(*address, kLanConnectTimeout);
    if (!socket) {
      diagnostic(ctx, "conn_failed", {{"endpoint", endpoint}, {"message", socket.error()}});
      forget();
      continue;
    }
    const int on = 1;
    ::setsockopt(socket->get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Sent before the connection is registered, so that the hello is the first thing written on
    // it.
    const auto hello = encode_lan_hello_frame(lan.own_tag.get().value_or(""), own_id);
    if (!hello || !write_all(socket->get(), *hello)) {
      forget();
      continue;
    }
    diagnostic(ctx, "conn_ready", {{"inbound", false}});
    register_lan_peer(ctx, std::move(*socket), std::nullopt, endpoint, peer_id, false);
  }
}

// Leaves the listener, its accept thread and the running flag as they are, so a later start only
// has to re-tag. Raising the generation ends the retry thread.
void stop_lan_service(const LanContext& ctx) {
  LanState& lan = *ctx.lan;
  lan.control.with([&](auto&) { lan.stopping.store(true); });
  shut_down_mdns(lan);
  bump_generation(lan);
  close_lan_connections(lan);
  clear_discovered(lan);
}

// Moves the service to a new tag on the same listener and port. The old registration, connections
// and endpoints go before the new tag is stored, so nothing found under the old one carries over.
Status retag_lan_service(const LanContext& ctx, const std::string& tag) {
  LanState& lan = *ctx.lan;
  if (lan.ended) return fail(std::string(kLanEnded));
  const auto id = lan.own_device_id.get();
  const auto port = lan.port.get();
  if (!id || !port) return fail(std::string(kLanNotStarted));
  shut_down_mdns(lan);
  lan.control.with([&](auto&) { lan.stopping.store(false); });
  close_lan_connections(lan);
  clear_discovered(lan);
  lan.own_tag.set(tag);
  return register_lan_service(ctx, *id, tag, *port);
}

Outcome<std::uint16_t> start_lan_service(const LanContext& ctx, const std::string& device_id,
                                         const std::string& tag) {
  LanState& lan = *ctx.lan;
  if (lan.ended) return fail(std::string(kLanEnded));
  const bool running = lan.control.with([&](auto& flags) {
    lan.stopping.store(false);
    return flags.running;
  });
  if (running) {
    const auto own_tag = lan.own_tag.get();
    const bool registered = lan.mdns.with([](const auto& held) { return held != nullptr; });
    const auto port = lan.port.get();
    if (!port) return fail("p2p listener has no port");
    // True after a stop as well, since that removes the registration. With the same tag still
    // registered, a repeated start just returns the port.
    if (!own_tag || *own_tag != tag || !registered) {
      if (auto retagged = retag_lan_service(ctx, tag); !retagged) return retagged.failure();
    }
    return *port;
  }
  OwnedFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return fail(std::strerror(errno));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  // The zeroed address asks for port 0, so the system picks a free one, which getsockname then
  // reads back.
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
      ::listen(listener.get(), 128) != 0) {
    return fail(std::strerror(errno));
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return fail(std::strerror(errno));
  }
  const std::uint16_t port = ntohs(bound.sin_port);
  lan.control.with([](auto& flags) { flags.running = true; });
  lan.own_tag.set(tag);
  // Only the number is shared, for end_lan_service to shut down; ownership passes to the accept
  // thread through the holder.
  lan.listener.set(listener.get());
  auto held = std::make_shared<OwnedFd>(std::move(listener));
  if (!start_lan_thread(lan, "tarno-lan-accept",
                        [ctx, held]() { run_accept(ctx, std::move(*held)); })) {
    lan.listener.set(-1);
  }
  // Set before registering, because the browse and retry threads read the id when they dial.
  lan.own_device_id.set(device_id);
  lan.port.set(port);
  // On failure the listener keeps running, so the next start finds no registration and tries again
  // through the re-tag path.
  if (auto registered = register_lan_service(ctx, device_id, tag, port); !registered) {
    return registered.failure();
  }
  return port;
}

// Answers whether every service thread finished in time. The ended flag is set under control_lock,
// so a start or re-tag that was waiting for the lock is refused afterwards.
bool end_lan_service(const LanContext& ctx, std::chrono::milliseconds within) {
  LanState& lan = *ctx.lan;
  {
    std::lock_guard control(lan.control_lock);
    lan.ended = true;
    stop_lan_service(ctx);
    // The -1 must be stored before the shutdown, or the woken accept thread would take it for an
    // ordinary failure and loop. The socket is shut down, not closed, because that thread owns the
    // descriptor.
    const int listener = lan.listener.with([](int& fd) { return std::exchange(fd, -1); });
    if (listener >= 0) ::shutdown(listener, SHUT_RDWR);
  }
  std::unique_lock guard(lan.threads_lock);
  return lan.threads_changed.wait_for(guard, within, [&] { return lan.threads_live == 0; });
}

}  // namespace tarno
