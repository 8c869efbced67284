// Several stateless nodes behind one Redis: each device's presence is a key with a 30 s lifetime
// that its node refreshes every 10 s; joins and leaves are published to every node; an envelope for
// a device on another node is published to that node's channel; the mailbox lives in Redis too.
#pragma once

#include <hiredis/hiredis.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hub.h"
#include "mailbox.h"

namespace tarno::relay {

inline constexpr int kPresenceLifetimeSeconds = 30;
inline constexpr std::chrono::seconds kPresenceRefresh{10};

struct RedisDeleter {
  void operator()(redisContext* c) const { redisFree(c); }
};
using RedisConnection = std::unique_ptr<redisContext, RedisDeleter>;

class RedisBackplane final : public Backplane {
 public:
  RedisBackplane(Hub& hub, std::size_t shards);
  ~RedisBackplane() override;

  // Opens the connections; an error sentence when Redis cannot be reached.
  std::string connect(const std::string& address);
  void start();
  void stop();
  std::unique_ptr<Mailbox> mailbox();
  const std::string& node() const { return node_; }

  void announce_join(const DeviceInfo& device, std::uint64_t connection) override;
  void announce_leave(const DeviceInfo& device, std::uint64_t connection) override;
  void forward(std::size_t shard, const std::string& node, const std::string& group,
               std::string_view target, std::shared_ptr<const std::string> frame) override;

 private:
  struct Local {
    std::string record;
    std::string group;
    std::uint64_t connection;
  };
  void control_loop(std::stop_token stop);
  void subscriber_loop(std::stop_token stop);
  void post(std::function<void()> task);
  void refresh_and_check();
  void learn_group(const std::string& group);
  void on_event(const std::string& text);
  void on_envelope(const std::string& message);

  Hub& hub_;
  std::string host_;
  int port_ = 0;
  std::string node_;
  RedisConnection control_;
  RedisConnection subscriber_;
  // One per shard, used on that shard's thread only; publishes are appended and their replies
  // read once per turn of the shard's loop, so a burst costs one round trip.
  struct Publisher {
    RedisConnection c;
    std::size_t pending = 0;
    bool flush_posted = false;
  };
  void flush(std::size_t shard);
  std::vector<Publisher> publishers_;

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> tasks_;
  std::map<std::string, Local> locals_;  // control thread only
  std::jthread control_thread_;
  std::jthread subscriber_thread_;
  std::size_t next_shard_ = 0;
  std::vector<boost::asio::io_context*> shards_;
};

}  // namespace tarno::relay
