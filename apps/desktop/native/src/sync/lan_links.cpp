// Sync links: the handshake of accepted connections, the connection rule, the per-link reader and
// writer threads, and sending.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "bridge/events.h"
#include "bridge/frame_channels.h"
#include "core/threads.h"
#include "sync/lan_address.h"
#include "sync/lan_service.h"
#include "sync/lan_transfer_hooks.h"

namespace tarno {
namespace {

// Takes accepted sockets through their first frame, keeps the table of sync links and runs two
// threads per link. handle_inbound_lan_connection passes transfer connections to hooks and hellos
// to register_lan_peer, which decides under the table lock whether the link stays, then starts its
// writer and reader. Senders only queue shared frames; the writer thread does the socket writes.
// The table, reader and writer hold separate descriptors of one socket, so a shutdown through one
// ends the traffic of all. A reader that ends removes its own entry by connection id.
void shut(int fd) {
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// The copy shares the underlying socket but has its own lifetime. A failed fcntl gives -1, which
// shut skips.
OwnedFd duplicate(int fd) {
  return OwnedFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

// Zero means no timeout: a read then waits indefinitely. The option belongs to the socket, so
// duplicates of the descriptor share it.
void set_read_timeout(int fd, std::chrono::seconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count());
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void set_no_delay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A call without fields leaves a null JSON value, which is sent as an empty object.
void diagnostic(const LanContext& ctx, std::string_view event, nlohmann::json fields = {}) {
  bridge::emit_p2p_diagnostic(*ctx.events, event,
                              fields.is_null() ? nlohmann::json::object() : std::move(fields));
}

void forget_dial(LanState& lan, const std::string& endpoint) {
  lan.dialing.with([&](auto& dialing) { dialing.erase(endpoint); });
}

// The set holds views into the table's strings, so callers run this while holding the table lock.
std::size_t distinct_ids(const std::vector<LanConnection>& table) {
  std::set<std::string_view> ids;
  for (const auto& c : table) ids.insert(c.device_id);
  return ids.size();
}

void run_writer(QueueReceiver<LanOutgoing> queue, OwnedFd socket) {
  // Frames go out in queue order. A failed write ends only this loop; the table entry is left for
  // other paths to remove.
  while (auto frame = queue.next()) {
    if (!write_all(socket.get(), **frame)) break;
  }
}

void run_reader(const LanContext& ctx, OwnedFd socket, LanReader reader, std::uint64_t id,
                const std::string& endpoint, const std::string& peer_id) {
  LanState& lan = *ctx.lan;
  for (;;) {
    auto frame = read_lan_frame(reader, kLanMaxFrame);
    if (!frame) break;
    auto* payload = std::get_if<std::vector<std::uint8_t>>(&*frame);
    if (!payload) break;
    // Transfer calls belong to the file-transfer receiver, never to the pages.
    if (!payload->empty() &&
        (*payload)[0] == static_cast<std::uint8_t>(LanMessageType::TransferCall)) {
      if (const auto hooks = lan_transfer_hooks(); hooks.call) hooks.call(ctx, *payload);
      continue;
    }
    bridge::deliver_frame_to_pages(lan, *ctx.events, *payload);
  }
  std::optional<std::size_t> remaining;
  std::vector<LanConnection> removed;
  lan.connections.with([&](auto& table) {
    const auto it = std::find_if(table.begin(), table.end(),
                                 [&](const LanConnection& c) { return c.connection_id == id; });
    // The entry is already gone when the link was replaced or closed elsewhere. `remaining` then
    // stays unset and no loss is announced, so replacing a link does not report its peer as lost.
    if (it == table.end()) return;
    // Moved out so that the entry is destroyed after the table lock is released.
    removed.push_back(std::move(*it));
    table.erase(it);
    remaining = distinct_ids(table);
  });
  forget_dial(lan, endpoint);
  shut(socket.get());
  removed.clear();
  if (remaining) {
    (void)bridge::emit_all(*ctx.events, bridge::event::kP2pPeerLost,
                           nlohmann::json{{"deviceId", peer_id}, {"remainingPeers", *remaining}});
  }
}

}  // namespace

bool lan_id_less(std::string_view a, std::string_view b) {
  return a.compare(b) < 0;  // char_traits<char> compares as unsigned bytes
}

bool start_lan_thread(LanState& lan, std::string_view name, std::function<void()> body) {
  {
    std::lock_guard guard(lan.threads_lock);
    // Counted before the launch, so a waiter cannot see zero while a thread is about to start.
    ++lan.threads_live;
  }
  auto finish = [&lan] {
    {
      std::lock_guard guard(lan.threads_lock);
      --lan.threads_live;
    }
    lan.threads_changed.notify_all();
  };
  const auto started = thread_registry().run(name, [body = std::move(body), finish]() {
    body();
    finish();
  });
  // A refused thread never runs its body, so the count is taken back here.
  if (!started) finish();
  return started.ok();
}

void handle_inbound_lan_connection(const LanContext& ctx, OwnedFd socket, std::string address,
                                   std::uint16_t port) {
  LanState& lan = *ctx.lan;
  if (lan.stopping.load()) {
    shut(socket.get());
    return;
  }
  // fetch_add returns the count before this one: with a limit of 8, values 0 to 7 go on and 8 is
  // turned away, undoing its own increment.
  if (lan.handshakes.fetch_add(1) >= kLanMaxHandshakes) {
    lan.handshakes.fetch_sub(1);
    diagnostic(ctx, "conn_handshake_busy");
    return;
  }
  // The increment kept past the busy check is undone exactly once, whichever way this ends.
  struct Release {
    LanState& lan;
    ~Release() { lan.handshakes.fetch_sub(1); }
  } release{lan};

  const auto address_class = classify_lan_address(address);
  if (!address_class) return;
  if (!address_class->inbound) {
    diagnostic(ctx, "conn_rejected_non_lan", {{"address", address}});
    return;
  }
  const auto own_tag = lan.own_tag.get();
  if (!own_tag) return;
  set_no_delay(socket.get());
  // Limits each wait for data, so a silent client cannot hold a handshake slot indefinitely by
  // sending nothing.
  set_read_timeout(socket.get(), kLanHandshakeTimeout);
  LanReader reader(socket.get());
  auto first = read_lan_frame(reader, kLanFirstFrameLimit);
  if (!first) return;
  auto* payload = std::get_if<std::vector<std::uint8_t>>(&*first);
  if (!payload) return;
  const std::string endpoint = lan_endpoint_text(address, port);
  const auto own_id = lan.own_device_id.get().value_or("");

  // A type 2 message that fails to parse falls through; the two parsers below refuse its type
  // byte, and the connection ends without a diagnostic.
  if (!payload->empty() &&
      (*payload)[0] == static_cast<std::uint8_t>(LanMessageType::TransferOpen)) {
    if (auto open = parse_transfer_open(*payload)) {
      if (open->tag != *own_tag || open->opener_id == own_id) {
        diagnostic(ctx, "transfer_rejected", {{"endpoint", endpoint}});
      } else if (const auto hooks = lan_transfer_hooks(); hooks.opened) {
        // The reader goes along because it may hold bytes sent right after the handshake. The read
        // timeout set above is still in force on this socket.
        hooks.opened(ctx, std::move(socket), std::move(reader), std::move(*open));
      }
      return;
    }
  }
  if (auto callback = parse_transfer_callback(*payload)) {
    if (callback->tag != *own_tag || callback->opener_id == own_id) {
      diagnostic(ctx, "transfer_rejected", {{"endpoint", endpoint}});
    } else if (const auto hooks = lan_transfer_hooks(); hooks.called_back) {
      hooks.called_back(ctx, std::move(socket), std::move(reader), std::move(*callback));
    }
    return;
  }
  const auto hello = parse_lan_hello(*payload);
  if (!hello) return;
  if (hello->tag != *own_tag) {
    diagnostic(ctx, "conn_tag_mismatch", {{"endpoint", endpoint}});
    return;
  }
  if (hello->device_id == own_id) {
    diagnostic(ctx, "conn_self", {{"endpoint", endpoint}});
    return;
  }
  diagnostic(ctx, "conn_ready", {{"inbound", true}});
  // A link may stay quiet for long. With the handshake timeout left on, the reader would take a
  // pause for a failed read and drop the link.
  set_read_timeout(socket.get(), std::chrono::seconds(0));
  register_lan_peer(ctx, std::move(socket), std::move(reader), endpoint, hello->device_id, true);
}

void register_lan_peer(const LanContext& ctx, OwnedFd socket, std::optional<LanReader> reader,
                       const std::string& endpoint, const std::string& peer_id, bool inbound) {
  LanState& lan = *ctx.lan;
  const std::uint64_t id = lan.next_connection_id.fetch_add(1);
  // Not a structured binding: the admission lambda captures the sender.
  auto queue = unbounded_queue<LanOutgoing>();
  auto& sender = queue.first;
  auto& receiver = queue.second;
  const auto own_id = lan.own_device_id.get().value_or("");
  // Both devices prefer the link the smaller id dialled.
  const bool preferred_inbound = lan_id_less(peer_id, own_id);
  const bool preferred = inbound == preferred_inbound;

  std::vector<LanConnection> replaced;
  const bool kept = lan.connections.with([&](auto& table) {
    std::size_t existing = 0;
    bool existing_preferred = false;
    for (const auto& c : table) {
      if (c.device_id != peer_id) continue;
      ++existing;
      existing_preferred = existing_preferred || c.inbound == preferred_inbound;
    }
    // A full table refuses only new devices; a known peer can still swap its link.
    if (existing == 0 && table.size() >= kLanMaxConnections) return false;
    // The first link of a device is kept whatever its direction. After that, a preferred link
    // already present wins over any newcomer, and only a preferred newcomer replaces a link that
    // is not preferred.
    if (existing_preferred || (existing > 0 && !preferred)) return false;
    for (auto it = table.begin(); it != table.end();) {
      if (it->device_id == peer_id) {
        replaced.push_back(std::move(*it));
        it = table.erase(it);
      } else {
        ++it;
      }
    }
    // Check and insertion share one lock, so two simultaneous links of a device cannot both be
    // admitted. The duplicate lets other threads shut the socket down without the reader's
    // descriptor.
    table.push_back(LanConnection{peer_id, id, sender, duplicate(socket.get()), inbound});
    return true;
  });
  for (auto& old : replaced) shut(old.socket.get());
  replaced.clear();
  // Done for a refused link too, so the endpoint does not stay marked as being dialled.
  forget_dial(lan, endpoint);
  if (!kept) return;  // the peer sees its connection closed

  const auto tag = lan.own_tag.get();
  (void)bridge::emit_all(
      *ctx.events, bridge::event::kP2pPeer,
      nlohmann::json{{"deviceId", peer_id},
                     {"discoveryTag", tag ? nlohmann::json(*tag) : nlohmann::json(nullptr)}});

  auto writer_socket = duplicate(socket.get());
  const bool writer =
      start_lan_thread(lan, "tarno-lan-write",
                       [queue = std::make_shared<QueueReceiver<LanOutgoing>>(std::move(receiver)),
                        out = std::make_shared<OwnedFd>(std::move(writer_socket))]() mutable {
                         run_writer(std::move(*queue), std::move(*out));
                       });
  // Taken before the socket is moved into the reader thread. LanReader keeps only the number, so
  // run_reader must own the socket for as long as it reads.
  const int fd = socket.get();
  LanReader link_reader = reader ? std::move(*reader) : LanReader(fd);
  const bool reading =
      writer &&
      start_lan_thread(
          lan, "tarno-lan-read",
          [ctx, in = std::make_shared<OwnedFd>(std::move(socket)),
           held = std::make_shared<LanReader>(std::move(link_reader)), id, endpoint, peer_id]() {
            run_reader(ctx, std::move(*in), std::move(*held), id, endpoint, peer_id);
          });
  if (!reading) {
    // Without its threads the link cannot work: it goes as a link that ended.
    lan.connections.with([&](auto& table) {
      std::erase_if(table, [&](const LanConnection& c) {
        if (c.connection_id != id) return false;
        shut(c.socket.get());
        return true;
      });
    });
  }
}

std::size_t send_frame_to_peer(LanState& lan, const std::string& device_id,
                               std::span<const std::uint8_t> payload) {
  auto frame = frame_lan_payload(payload);
  if (!frame) return 0;
  // One immutable frame is shared by the queues instead of being copied for each.
  const LanOutgoing shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*frame));
  return lan.connections.with([&](auto& table) {
    std::size_t queued = 0;
    // The predicate both queues and prunes: returning true removes a link whose queue refused the
    // frame.
    std::erase_if(table, [&](const LanConnection& c) {
      if (c.device_id != device_id) return false;
      if (c.writer.send(shared)) {
        ++queued;
        return false;
      }
      shut(c.socket.get());
      return true;
    });
    return queued;
  });
}

std::size_t broadcast_lan_frame(LanState& lan, std::span<const std::uint8_t> payload) {
  auto frame = frame_lan_payload(payload);
  if (!frame) return 0;
  const LanOutgoing shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*frame));
  return lan.connections.with([&](auto& table) {
    std::erase_if(table, [&](const LanConnection& c) {
      if (c.writer.send(shared)) return false;
      shut(c.socket.get());
      return true;
    });
    // Refusing links are gone by now, so the size equals the number of queues that took the frame.
    return table.size();
  });
}

void close_lan_connections(LanState& lan) {
  std::vector<LanConnection> taken;
  // Emptying the table first means the readers woken by the shutdown find no entry and announce no
  // lost peers.
  lan.connections.with([&](auto& table) { taken.swap(table); });
  for (auto& c : taken) shut(c.socket.get());
}

std::size_t lan_peer_count(LanState& lan) {
  return lan.connections.with([](const auto& table) { return distinct_ids(table); });
}

}  // namespace tarno
