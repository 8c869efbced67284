// Admission, presence and forwarding of the relay's devices.
#include "hub.h"

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

namespace tarno::relay {

namespace net = boost::asio;

// Keeps one table of devices and groups behind a mutex and mirrors it into a route map per shard,
// so envelopes are forwarded without that mutex. join, leave, remote_join and remote_leave change
// the table under the lock, post the change to the shards and send the group its new roster.
// forward reads the calling shard's routes and picks the direct queue, the outbox that flush
// drains, or the backplane; deliver takes in envelopes from other nodes. A member with a peer is
// connected here, one without is reached through its node.
Hub::Hub(std::vector<net::io_context*> shards, bool ping)
    : shards_(std::move(shards)),
      routes_(shards_.size()),
      outboxes_(shards_.size(), Outbox{std::vector<Batch>(shards_.size()), false}),
      ping_(ping) {}

// The caller holds mutex_, so the posts reach each shard's queue in the order the table changed.
// Otherwise an older unroute could run after a newer route and drop a device that is present.
void Hub::route_locked(const std::string& group, const std::string& id, Route route) {
  for (std::size_t s = 0; s < shards_.size(); ++s) {
    net::post(*shards_[s], [this, s, group, id, route] { routes_[s][group][id] = route; });
  }
}

void Hub::unroute_locked(const std::string& group, const std::string& id) {
  for (std::size_t s = 0; s < shards_.size(); ++s) {
    net::post(*shards_[s], [this, s, group, id] {
      auto g = routes_[s].find(group);
      if (g == routes_[s].end()) return;
      g->second.erase(id);
      if (g->second.empty()) routes_[s].erase(g);
    });
  }
}

// With members a and b left after c has gone, a gets peer-gone for c and then a presence listing
// only b. The gone text is the same for all and shared; the presence differs per receiver and is
// built anew.
void Hub::announce_roster_locked(const std::string& group, const std::string* gone) {
  auto g = groups_.find(group);
  if (g == groups_.end()) return;
  std::shared_ptr<const std::string> gone_text;
  if (gone) {
    gone_text = std::make_shared<const std::string>(
        nlohmann::json{{"t", "peer-gone"}, {"deviceId", *gone}}.dump());
  }
  for (const auto& receiver : g->second) {
    // Every id in a group's set must have an entry in devices_, as at() throws otherwise; callers
    // finish both changes before announcing.
    const auto& member = devices_.at(receiver);
    if (!member.peer) continue;
    auto devices = nlohmann::json::array();
    for (const auto& other : g->second) {
      if (other == receiver) continue;
      const auto& info = devices_.at(other).info;
      devices.push_back({{"deviceId", info.id},
                         {"publicKey", info.public_key},
                         {"name", info.name},
                         {"platform", info.platform},
                         {"online", true}});
    }
    if (gone_text) member.peer->send_text(gone_text);
    member.peer->send_text(std::make_shared<const std::string>(
        nlohmann::json{{"t", "presence"}, {"devices", devices}, {"legacyDevices", 0}}.dump()));
  }
}

void Hub::erase_locked(std::unordered_map<std::string, Member>::iterator it) {
  // Copies, because erasing the entry below destroys the strings that the later steps still need.
  auto group = it->second.info.group;
  auto id = it->first;
  if (it->second.peer) connections_.erase(it->second.peer.get());
  devices_.erase(it);
  unroute_locked(group, id);
  auto g = groups_.find(group);
  if (g != groups_.end()) {
    g->second.erase(id);
    if (g->second.empty()) {
      groups_.erase(g);
    } else {
      // Called only after the id has left both tables, so the roster no longer lists it and at()
      // finds every remaining member.
      announce_roster_locked(group, &id);
    }
  }
}

void Hub::join(std::shared_ptr<Peer> peer, const DeviceInfo& device) {
  std::lock_guard lock(mutex_);
  auto old = devices_.find(device.id);
  auto& members = groups_[device.group];
  std::size_t others = members.size();
  // A device that reconnects to its own group does not count against the limit: in a full group of
  // 64 it sees 63 others and is admitted, while a new device sees 64 and is refused.
  if (old != devices_.end() && old->second.info.group == device.group) --others;
  if (others >= kMaxGroupDevices) {
    if (members.empty()) groups_.erase(device.group);
    peer->refuse("group-full");
    return;
  }
  if (old != devices_.end()) {
    if (old->second.peer) old->second.peer->replaced();
    if (old->second.info.group != device.group) {
      // Moving to another group is a departure for the old one, whose members are told. Within the
      // same group the id stays in the set and the new route overwrites the old, so no peer-gone
      // is sent.
      erase_locked(old);
    } else {
      if (old->second.peer) connections_.erase(old->second.peer.get());
      devices_.erase(old);
    }
  }
  // Numbers start at 1, which leaves 0 free to mean no known connection in connection_of and any
  // connection in remote_leave.
  auto connection = next_connection_++;
  connections_[peer.get()] = connection;
  devices_[device.id] = Member{device, peer, {}, connection};
  groups_[device.group].insert(device.id);
  route_locked(device.group, device.id, Route{peer, {}});
  // The size counts the new device and also members on other nodes. The call precedes the roster
  // so that the peer is admitted before it is handed its first presence.
  peer->admit(groups_[device.group].size());
  announce_roster_locked(device.group, nullptr);
  if (backplane_) backplane_->announce_join(device, connection);
}

std::uint64_t Hub::connection_of(const Peer* peer) const {
  auto it = connections_.find(peer);
  return it == connections_.end() ? 0 : it->second;
}

void Hub::leave(const Peer* peer, const DeviceInfo& device) {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(device.id);
  // A replaced connection may end after its successor was admitted; the pointer then differs and
  // the newer entry stays.
  if (it == devices_.end() || it->second.peer.get() != peer) return;
  // Read before erase_locked, which removes the number from connections_.
  auto connection = connection_of(peer);
  auto info = it->second.info;
  erase_locked(it);
  if (backplane_) backplane_->announce_leave(info, connection);
}

void Hub::forward(std::size_t shard, const std::string& group, std::string_view target,
                  std::shared_ptr<const std::string> frame) {
  auto& routes = routes_[shard];
  auto g = routes.find(group);
  if (g == routes.end()) return;
  auto r = g->second.find(std::string(target));
  if (r == g->second.end()) return;
  if (r->second.peer) {
    auto target_shard = r->second.peer->shard();
    if (target_shard == shard) {
      // The connection runs on this very thread, so the frame can be queued without a post.
      r->second.peer->send_binary_here(std::move(frame));
      return;
    }
    auto& outbox = outboxes_[shard];
    outbox.to[target_shard].emplace_back(r->second.peer, std::move(frame));
    // One flush is pending at a time: three envelopes sent in one handler, two for shard 1 and one
    // for shard 2, cause one flush and then two posts.
    if (!outbox.flush_posted) {
      outbox.flush_posted = true;
      net::post(*shards_[shard], [this, shard] { flush(shard); });
    }
  } else if (backplane_) {
    backplane_->forward(shard, r->second.node, group, target, std::move(frame));
  }
}

void Hub::deliver(std::string group, std::string target, std::shared_ptr<const std::string> frame) {
  // Spreads the lookups over the shards in turn. The work must run on shard s because routes_[s]
  // belongs to its thread.
  auto s = next_delivery_++ % shards_.size();
  net::post(*shards_[s], [this, s, group = std::move(group), target = std::move(target),
                          frame = std::move(frame)]() mutable {
    auto g = routes_[s].find(group);
    if (g == routes_[s].end()) return;
    auto r = g->second.find(target);
    // The peer may live on another shard, hence send_binary and not the _here form. A route
    // without a peer is dropped here, so an envelope is not passed on to yet another node.
    if (r != g->second.end() && r->second.peer) r->second.peer->send_binary(std::move(frame));
  });
}

bool Hub::has_local_locked(const std::string& group) const {
  auto g = groups_.find(group);
  if (g == groups_.end()) return false;
  for (const auto& id : g->second) {
    if (devices_.at(id).peer) return true;
  }
  return false;
}

void Hub::flush(std::size_t shard) {
  auto& outbox = outboxes_[shard];
  outbox.flush_posted = false;
  for (std::size_t t = 0; t < outbox.to.size(); ++t) {
    if (outbox.to[t].empty()) continue;
    // Runs on shard t, the shard of each peer in the batch, which is what send_binary_here
    // requires. The batch owns its peers until then.
    net::post(*shards_[t], [batch = std::move(outbox.to[t])] {
      for (const auto& [peer, frame] : batch) peer->send_binary_here(frame);
    });
    outbox.to[t] = Batch();
  }
}

void Hub::remote_join(const DeviceInfo& device, const std::string& node, std::uint64_t connection) {
  std::lock_guard lock(mutex_);
  auto old = devices_.find(device.id);
  if (old == devices_.end() && !has_local_locked(device.group)) return;
  if (old != devices_.end()) {
    if (!old->second.peer && old->second.node == node && old->second.connection == connection &&
        old->second.info.group == device.group) {
      return;  // already known: a refresh of the shared presence
    }
    // The device has connected elsewhere, so its connection here is closed and later envelopes
    // follow the new node.
    if (old->second.peer) old->second.peer->replaced();
    if (old->second.info.group != device.group) {
      erase_locked(old);
    } else {
      if (old->second.peer) connections_.erase(old->second.peer.get());
      devices_.erase(old);
    }
  }
  devices_[device.id] = Member{device, nullptr, node, connection};
  groups_[device.group].insert(device.id);
  route_locked(device.group, device.id, Route{nullptr, node});
  announce_roster_locked(device.group, nullptr);
}

void Hub::remote_leave(const std::string& device_id, const std::string& node,
                       std::uint64_t connection) {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(device_id);
  if (it == devices_.end() || it->second.peer || it->second.node != node) return;
  // A late leave for connection 5 must not remove the entry once connection 6 has taken its place;
  // 0 skips this check.
  if (connection != 0 && it->second.connection != connection) return;
  erase_locked(it);
}

std::vector<std::string> Hub::local_groups() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> groups;
  for (const auto& [group, members] : groups_) {
    for (const auto& id : members) {
      if (devices_.at(id).peer) {
        groups.push_back(group);
        break;
      }
    }
  }
  return groups;
}

std::vector<std::pair<std::string, std::string>> Hub::remote_members(const std::string& group) {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, std::string>> out;
  auto g = groups_.find(group);
  if (g == groups_.end()) return out;
  for (const auto& id : g->second) {
    const auto& m = devices_.at(id);
    if (!m.peer) out.emplace_back(id, m.node);
  }
  return out;
}

std::size_t Hub::connected() const {
  std::lock_guard lock(mutex_);
  // Counts connections on this node only, since remote members never enter connections_.
  return connections_.size();
}

}  // namespace tarno::relay
