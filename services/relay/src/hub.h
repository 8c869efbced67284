// Who is connected, in which group, and where each device's connection lives: admission,
// replacement, presence and the forwarding of envelopes.
//
// Admission and departure go through one lock and are rare. Forwarding takes no lock: each shard
// (one io_context, one thread) keeps its own copy of the routes, which the hub updates by posting
// to the shard in the same order in which it changed its own table.
#pragma once

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarno::relay {

inline constexpr std::size_t kMaxGroupDevices = 64;

struct DeviceInfo {
  std::string id;
  std::string public_key;
  std::string name;
  std::string platform;
  std::string group;
};

// One admitted connection. Every call may come from any thread: the connection posts the work to
// its own strand.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual void send_text(std::shared_ptr<const std::string> text) = 0;
  virtual void send_binary(std::shared_ptr<const std::string> frame) = 0;
  // The same, called on the connection's own shard thread: queued without a post.
  virtual void send_binary_here(std::shared_ptr<const std::string> frame) = 0;
  // The shard whose thread runs the connection.
  virtual std::size_t shard() const = 0;
  // Admitted: answer "ready" with the group's size.
  virtual void admit(std::size_t device_count) = 0;
  // Refused ("error" with the code) or replaced (no message); the connection closes either way.
  virtual void refuse(std::string_view code) = 0;
  virtual void replaced() = 0;
};

// What the hub tells the other nodes and hears from them; nothing for a single node.
class Backplane {
 public:
  virtual ~Backplane() = default;
  virtual void announce_join(const DeviceInfo& device, std::uint64_t connection) = 0;
  virtual void announce_leave(const DeviceInfo& device, std::uint64_t connection) = 0;
  // Sends an envelope (already carrying the sender's id) to a device on another node. Called on
  // the sending shard's thread.
  virtual void forward(std::size_t shard, const std::string& node, const std::string& group,
                       std::string_view target, std::shared_ptr<const std::string> frame) = 0;
};

class Hub {
 public:
  Hub(std::vector<boost::asio::io_context*> shards, bool ping);

  void set_backplane(Backplane* backplane) { backplane_ = backplane; }
  bool ping() const { return ping_; }

  // Admits a device: an older connection of the same device is closed, a full group refuses it,
  // and every member of the group is told the new roster.
  void join(std::shared_ptr<Peer> peer, const DeviceInfo& device);
  // A connection ended (or unpaired): forgotten when it is still the device's current one.
  void leave(const Peer* peer, const DeviceInfo& device);
  // Forwards an envelope within the sender's group, on the sending shard's thread; unknown targets
  // are dropped.
  void forward(std::size_t shard, const std::string& group, std::string_view target,
               std::shared_ptr<const std::string> frame);

  // An envelope another node forwarded to a device of ours.
  void deliver(std::string group, std::string target, std::shared_ptr<const std::string> frame);

  // Another node admitted a device, or lost one. Devices of groups with no device here are not
  // kept, unless the device itself is here (it moved).
  void remote_join(const DeviceInfo& device, const std::string& node, std::uint64_t connection);
  void remote_leave(const std::string& device_id, const std::string& node,
                    std::uint64_t connection);
  // The groups that have a device on this node, and the remote devices of a group (for the nodes'
  // periodic check of the shared presence).
  std::vector<std::string> local_groups();
  std::vector<std::pair<std::string, std::string>> remote_members(const std::string& group);

  std::size_t connected() const;
  boost::asio::io_context& shard(std::size_t s) { return *shards_[s]; }

 private:
  struct Member {
    DeviceInfo info;
    std::shared_ptr<Peer> peer;  // null for a device on another node
    std::string node;
    std::uint64_t connection = 0;
  };
  struct Route {
    std::shared_ptr<Peer> peer;
    std::string node;
  };
  using Routes = std::unordered_map<std::string, std::unordered_map<std::string, Route>>;
  using Batch = std::vector<std::pair<std::shared_ptr<Peer>, std::shared_ptr<const std::string>>>;
  // Envelopes for other shards wait here until the end of the sending shard's turn, then cross in
  // one post per shard: a wake-up of another thread per envelope costs more than the forwarding.
  struct Outbox {
    std::vector<Batch> to;  // by target shard
    bool flush_posted = false;
  };
  void flush(std::size_t shard);

  bool has_local_locked(const std::string& group) const;
  void erase_locked(std::unordered_map<std::string, Member>::iterator it);
  void announce_roster_locked(const std::string& group, const std::string* gone);
  void route_locked(const std::string& group, const std::string& id, Route route);
  void unroute_locked(const std::string& group, const std::string& id);
  std::uint64_t connection_of(const Peer* peer) const;

  std::vector<boost::asio::io_context*> shards_;
  std::vector<Routes> routes_;    // routes_[s] is touched only on shard s's thread
  std::vector<Outbox> outboxes_;  // likewise
  bool ping_;
  Backplane* backplane_ = nullptr;

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Member> devices_;
  std::unordered_map<std::string, std::set<std::string>> groups_;
  std::uint64_t next_connection_ = 1;
  std::atomic<std::size_t> next_delivery_{0};
  std::unordered_map<const Peer*, std::uint64_t> connections_;
};

}  // namespace tarno::relay
