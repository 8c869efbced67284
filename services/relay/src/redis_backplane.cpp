// The nodes' shared state in Redis, through hiredis: blocking calls on the backplane's own threads
// (one for presence and the mailbox's neighbours, one listening) and one publishing connection per
// shard for envelopes.
#include "redis_backplane.h"

#include <openssl/rand.h>

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include <sys/socket.h>

#include <array>
#include <iostream>

namespace tarno::relay {
namespace {

using json = nlohmann::json;

// Keeps one relay node in step with the others through Redis. Joins and leaves become tasks that
// the control thread runs in order on control_, while envelopes are appended to the shard's own
// publisher and their replies are read in a later handler. The subscriber thread listens on
// kEvents and on the node's own channel; it hands envelopes and leaves to the hub and passes joins
// back to the control thread. connect() has to succeed before mailbox() or start(), and stop()
// joins both threads.
constexpr std::string_view kEvents = "tarno-relay:events";

std::string device_key(const std::string& id) {
  return "tarno-relay:device:" + id;
}
// The key holds a set of device ids without a lifetime of its own, so an id can outlast its
// device's key until learn_group() or refresh_and_check() removes it.
std::string group_key(const std::string& group) {
  return "tarno-relay:group:" + group;
}
std::string node_channel(const std::string& node) {
  return "tarno-relay:node:" + node;
}

struct ReplyDeleter {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

// Null means the connection failed; an error answered by Redis comes back as a reply with its own
// type. Each %b takes a pointer and a size_t length, which lets values hold spaces and zero bytes.
template <class... Args>
Reply command(redisContext* c, const char* format, Args... args) {
  return Reply(static_cast<redisReply*>(redisCommand(c, format, args...)));
}

// Gives up connecting after 2 s and limits each later wait on the socket to 5 s. The null test
// comes first because errstr exists only in a context, and hiredis returns none when it cannot
// allocate one.
RedisConnection open_connection(const std::string& host, int port, std::string& error) {
  timeval timeout{2, 0};
  RedisConnection c(redisConnectWithTimeout(host.c_str(), port, timeout));
  if (!c || c->err) {
    error = "Could not reach Redis at " + host + ":" + std::to_string(port) +
            (c ? std::string(": ") + c->errstr : std::string());
    return nullptr;
  }
  redisSetTimeout(c.get(), timeval{5, 0});
  return c;
}

// Deletes a device's key only while it still names this node's connection.
constexpr const char* kDeleteIfOurs =
    "local v = redis.call('GET', KEYS[1]) "
    "if v and cjson.decode(v).connection == ARGV[1] and cjson.decode(v).node == ARGV[2] then "
    "redis.call('DEL', KEYS[1]) redis.call('SREM', KEYS[2], ARGV[3]) return 1 end return 0";
// Refreshes a device's key unless another connection has taken it over.
constexpr const char* kRefreshIfOurs =
    "local v = redis.call('GET', KEYS[1]) "
    "if v and (cjson.decode(v).connection ~= ARGV[2] or cjson.decode(v).node ~= ARGV[3]) then "
    "return 0 end redis.call('SET', KEYS[1], ARGV[1], 'EX', ARGV[4]) "
    "redis.call('SADD', KEYS[2], ARGV[5]) return 1";

// Sessions on different threads share this one connection, and a hiredis context serves one thread
// at a time, so mutex_ is held from a call's first command to its last reply.
class RedisMailbox final : public Mailbox {
 public:
  explicit RedisMailbox(RedisConnection c) : c_(std::move(c)) {}

  PostResult post(std::string_view address, const std::string& payload,
                  const std::optional<std::string>& slot) override {
    // Posts are counted per address and clock minute: one at 12:00:59 and one at 12:01:00 fall
    // under different keys. The wall clock gives the nodes a common minute number, which a steady
    // clock would not.
    auto minute = std::chrono::duration_cast<std::chrono::minutes>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    auto rate_key = "tarno-relay:posts:" + std::string(address) + ":" + std::to_string(minute);
    std::lock_guard lock(mutex_);
    auto count = command(c_.get(), "INCR %b", rate_key.data(), rate_key.size());
    if (!count || count->type != REDIS_REPLY_INTEGER) return {{}, "unavailable", 503};
    // INCR creates a missing key without a lifetime; without this the counters of past minutes
    // would stay in Redis.
    command(c_.get(), "EXPIRE %b 60", rate_key.data(), rate_key.size());
    // INCR has already counted this post: the 30th passes, the 31st is refused. Refused posts
    // count too.
    if (count->integer > kPostsPerMinute) return {{}, "rate-limited", 429};
    if (auto refused = refuse_post(payload, slot)) return *refused;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kPairingLifetime).count();
    for (int attempt = 0; attempt < 16; ++attempt) {
      auto code = make_code();
      auto key = "tarno-relay:mailbox:c:" + code;
      // NX stores only under a free key, so two nodes that draw the same code cannot overwrite
      // each other's payload. A taken code answers nil and the loop draws another. The lifetime is
      // 600, ten minutes in seconds.
      auto set = command(c_.get(), "SET %b %b EX %lld NX", key.data(), key.size(), payload.data(),
                         payload.size(), static_cast<long long>(seconds));
      if (!set) return {{}, "unavailable", 503};
      if (set->type == REDIS_REPLY_NIL) continue;
      if (slot) {
        auto slot_key = "tarno-relay:mailbox:s:" + *slot;
        // There is no NX here: a later post to the same slot replaces the payload and restarts its
        // ten minutes, while the copy under the earlier code stays until it expires.
        command(c_.get(), "SET %b %b EX %lld", slot_key.data(), slot_key.size(), payload.data(),
                payload.size(), static_cast<long long>(seconds));
      }
      return {code, {}, 200};
    }
    return {{}, "busy", 503};
  }

  std::optional<std::string> get(std::string_view name) override {
    auto key = mailbox_key(name);
    if (!key) return std::nullopt;
    auto full = "tarno-relay:mailbox:" + *key;
    std::lock_guard lock(mutex_);
    auto reply = command(c_.get(), "GET %b", full.data(), full.size());
    // An unknown or expired key answers nil and a lost connection gives no reply; both read as
    // nothing left.
    if (!reply || reply->type != REDIS_REPLY_STRING) return std::nullopt;
    return std::string(reply->str, reply->len);
  }

 private:
  std::mutex mutex_;
  RedisConnection c_;
};

// Drawn once per backplane, so a restarted relay treats the records of its earlier run as another
// node's. Each byte gives two digits, 0xa7 becoming "a7", so the name has 16.
std::string random_node() {
  std::array<std::uint8_t, 8> bytes{};
  RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
  std::string out;
  for (auto b : bytes) {
    out.push_back("0123456789abcdef"[b >> 4]);
    out.push_back("0123456789abcdef"[b & 15]);
  }
  return out;
}

// The connection is written as text because the Lua scripts compare it with ARGV, which holds
// strings, and cjson would round a number above 2^53.
json device_record(const DeviceInfo& d, const std::string& node, std::uint64_t connection) {
  return {{"id", d.id},
          {"publicKey", d.public_key},
          {"name", d.name},
          {"platform", d.platform},
          {"group", d.group},
          {"node", node},
          {"connection", std::to_string(connection)}};
}

// at() throws for a missing field and for a value that is not an object. That includes the
// discarded value json::parse gives for bad text, so callers may pass its result on unchecked.
std::optional<std::tuple<DeviceInfo, std::string, std::uint64_t>> parse_record(const json& r) {
  try {
    DeviceInfo d{r.at("id"), r.at("publicKey"), r.at("name"), r.at("platform"), r.at("group")};
    return std::make_tuple(d, r.at("node").get<std::string>(),
                           std::stoull(r.at("connection").get<std::string>()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// shards has to equal the hub's shard count, because forward() and flush() index publishers_ by
// shard number.
RedisBackplane::RedisBackplane(Hub& hub, std::size_t shards)
    : hub_(hub), node_(random_node()), publishers_(shards) {}

RedisBackplane::~RedisBackplane() {
  stop();
}

// Returns an empty string on success. "cache:6380" gives host "cache" and port 6380; "cache" alone
// takes 6379. The listener needs its own connection because a subscribed one takes few other
// commands, and each shard needs one because shards publish from different threads.
std::string RedisBackplane::connect(const std::string& address) {
  auto colon = address.rfind(':');
  host_ = colon == std::string::npos ? address : address.substr(0, colon);
  try {
    port_ = colon == std::string::npos ? 6379 : std::stoi(address.substr(colon + 1));
  } catch (const std::exception&) {
    return "Not a Redis address: " + address;
  }
  std::string error;
  control_ = open_connection(host_, port_, error);
  if (!control_) return error;
  subscriber_ = open_connection(host_, port_, error);
  if (!subscriber_) return error;
  for (auto& p : publishers_) {
    p.c = open_connection(host_, port_, error);
    if (!p.c) return error;
  }
  auto channel = node_channel(node_);
  // Two channels yield two confirmations, and command() returns only the first. The other must be
  // read here: it is a three-element array as well, and subscriber_loop() would take it for a
  // message.
  auto sub = command(subscriber_.get(), "SUBSCRIBE %b %b", kEvents.data(), kEvents.size(),
                     channel.data(), channel.size());
  if (!sub) return "Could not subscribe to the relay's channels in Redis.";
  // The second confirmation.
  redisReply* second = nullptr;
  if (redisGetReply(subscriber_.get(), reinterpret_cast<void**>(&second)) != REDIS_OK) {
    return "Could not subscribe to the relay's channels in Redis.";
  }
  freeReplyObject(second);
  // The listener blocks for as long as it takes; stop() shuts its socket to end the wait.
  redisSetTimeout(subscriber_.get(), timeval{0, 0});
  return {};
}

// Relies on the host_ and port_ that connect() sets. The mailbox gets its own connection because
// sessions call it from their threads, while control_ belongs to the control thread.
std::unique_ptr<Mailbox> RedisBackplane::mailbox() {
  std::string error;
  auto c = open_connection(host_, port_, error);
  if (!c) return std::make_unique<MemoryMailbox>();
  return std::make_unique<RedisMailbox>(std::move(c));
}

void RedisBackplane::start() {
  control_thread_ = std::jthread([this](std::stop_token stop) { control_loop(stop); });
  subscriber_thread_ = std::jthread([this](std::stop_token stop) { subscriber_loop(stop); });
}

// joinable() lets the destructor call this again after Server::stop(). The stop is requested
// before the socket is shut, so that the failing read in subscriber_loop() sees the request and
// ends without reporting a lost Redis.
void RedisBackplane::stop() {
  if (control_thread_.joinable()) {
    control_thread_.request_stop();
    wake_.notify_all();
    control_thread_.join();
  }
  if (subscriber_thread_.joinable()) {
    subscriber_thread_.request_stop();
    ::shutdown(subscriber_->fd, SHUT_RDWR);
    subscriber_thread_.join();
  }
}

// Once start() has run, control_ and locals_ are used only by tasks and the refresh on the control
// thread, which is why they need no lock. Tasks run in the order posted, so a leave cannot
// overtake the join posted before it.
void RedisBackplane::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void RedisBackplane::control_loop(std::stop_token stop) {
  auto next_refresh = std::chrono::steady_clock::now() + kPresenceRefresh;
  while (!stop.stop_requested()) {
    std::deque<std::function<void()>> batch;
    {
      std::unique_lock lock(mutex_);
      // Wakes for a task, a stop request or the next refresh, whichever comes first.
      wake_.wait_until(lock, stop, next_refresh, [&] { return !tasks_.empty(); });
      // Taking the whole batch lets the tasks make their blocking Redis calls without mutex_, so
      // post() does not wait behind them.
      batch.swap(tasks_);
    }
    for (auto& task : batch) task();
    // Tested after every batch, so a steady flow of tasks cannot hold the refresh back until the
    // keys run out.
    if (std::chrono::steady_clock::now() >= next_refresh) {
      refresh_and_check();
      next_refresh = std::chrono::steady_clock::now() + kPresenceRefresh;
    }
  }
}

// The key is written before the event is published, because on_event() drops a join that the key
// does not name. learn_group() comes last: when two nodes gain devices of one group at once, each
// has stored its own before reading, so at least one sees the other.
void RedisBackplane::announce_join(const DeviceInfo& device, std::uint64_t connection) {
  post([this, device, connection] {
    auto record = device_record(device, node_, connection).dump();
    auto key = device_key(device.id);
    auto group = group_key(device.group);
    command(control_.get(), "SET %b %b EX %d", key.data(), key.size(), record.data(), record.size(),
            kPresenceLifetimeSeconds);
    command(control_.get(), "SADD %b %b", group.data(), group.size(), device.id.data(),
            device.id.size());
    locals_[device.id] = Local{record, device.group, connection};
    auto event = json{{"t", "join"}, {"device", json::parse(record)}}.dump();
    command(control_.get(), "PUBLISH %b %b", kEvents.data(), kEvents.size(), event.data(),
            event.size());
    learn_group(device.group);
  });
}

void RedisBackplane::announce_leave(const DeviceInfo& device, std::uint64_t connection) {
  post([this, device, connection] {
    auto it = locals_.find(device.id);
    // A newer join of the same device may have replaced the entry; comparing connections keeps
    // that one in the refresh.
    if (it != locals_.end() && it->second.connection == connection) locals_.erase(it);
    auto key = device_key(device.id);
    auto group = group_key(device.group);
    auto conn = std::to_string(connection);
    // KEYS are the device and group keys; ARGV is connection, node, device id. One script checks
    // and deletes, so no other join can slip in between as it could with a separate GET and DEL.
    command(control_.get(), "EVAL %s 2 %b %b %b %b %b", kDeleteIfOurs, key.data(), key.size(),
            group.data(), group.size(), conn.data(), conn.size(), node_.data(), node_.size(),
            device.id.data(), device.id.size());
    auto event = json{{"t", "leave"}, {"device", device_record(device, node_, connection)}}.dump();
    command(control_.get(), "PUBLISH %b %b", kEvents.data(), kEvents.size(), event.data(),
            event.size());
  });
}

// Reads a group's devices on the other nodes, for a node that has just got its first device of the
// group (or a new one).
void RedisBackplane::learn_group(const std::string& group) {
  auto key = group_key(group);
  auto members = command(control_.get(), "SMEMBERS %b", key.data(), key.size());
  if (!members || members->type != REDIS_REPLY_ARRAY) return;
  for (std::size_t i = 0; i < members->elements; ++i) {
    std::string id(members->element[i]->str, members->element[i]->len);
    auto dkey = device_key(id);
    auto value = command(control_.get(), "GET %b", dkey.data(), dkey.size());
    if (!value || value->type != REDIS_REPLY_STRING) {
      command(control_.get(), "SREM %b %b", key.data(), key.size(), id.data(), id.size());
      continue;
    }
    auto parsed = parse_record(json::parse(std::string(value->str, value->len), nullptr, false));
    if (!parsed) continue;
    auto& [device, node, connection] = *parsed;
    // This node's own devices are in the same set and are passed over.
    if (node != node_) hub_.remote_join(device, node, connection);
  }
}

void RedisBackplane::refresh_and_check() {
  for (const auto& [id, local] : locals_) {
    auto key = device_key(id);
    auto group = group_key(local.group);
    auto conn = std::to_string(local.connection);
    auto ttl = std::to_string(kPresenceLifetimeSeconds);
    // ARGV is record, connection, node, lifetime, device id, in the script's order. The script
    // also writes a missing key, so a presence that was lost returns at the next round.
    command(control_.get(), "EVAL %s 2 %b %b %b %b %b %b %b", kRefreshIfOurs, key.data(),
            key.size(), group.data(), group.size(), local.record.data(), local.record.size(),
            conn.data(), conn.size(), node_.data(), node_.size(), ttl.data(), ttl.size(), id.data(),
            id.size());
  }
  // A node that died publishes no leave: its devices' keys run out, and the devices go.
  for (const auto& group : hub_.local_groups()) {
    for (const auto& [id, node] : hub_.remote_members(group)) {
      auto key = device_key(id);
      auto value = command(control_.get(), "GET %b", key.data(), key.size());
      bool alive = false;
      if (value && value->type == REDIS_REPLY_STRING) {
        auto parsed =
            parse_record(json::parse(std::string(value->str, value->len), nullptr, false));
        // Alive means the record still names the node under which the hub lists the device; one
        // that has since joined elsewhere counts as gone from the old node.
        alive = parsed && std::get<1>(*parsed) == node;
      }
      if (!alive) {
        auto gkey = group_key(group);
        command(control_.get(), "SREM %b %b", gkey.data(), gkey.size(), id.data(), id.size());
        hub_.remote_leave(id, node, 0);
      }
    }
    // Repeating this each round picks up devices whose join event never arrived.
    learn_group(group);
  }
}

// The message is a length byte and the group, a length byte and the target, then the frame: group
// "g1" and target "ab" give 2, "g1", 2, "ab", frame. Both lengths fit a byte, since a session
// limits the group to kMaxGroupTag and reads the target's length from one byte.
void RedisBackplane::forward(std::size_t shard, const std::string& node, const std::string& group,
                             std::string_view target, std::shared_ptr<const std::string> frame) {
  // On the shard's own thread, with the shard's own connection.
  auto& p = publishers_[shard];
  if (!p.c) return;
  auto channel = node_channel(node);
  std::string message;
  message.reserve(2 + group.size() + target.size() + frame->size());
  message.push_back(static_cast<char>(group.size()));
  message.append(group);
  message.push_back(static_cast<char>(target.size()));
  message.append(target);
  message.append(*frame);
  if (redisAppendCommand(p.c.get(), "PUBLISH %b %b", channel.data(), channel.size(), message.data(),
                         message.size()) != REDIS_OK) {
    return;
  }
  ++p.pending;
  // Only the first publish of a turn posts a flush: five forwards in one turn leave pending at 5
  // and one flush reads all five replies.
  if (!p.flush_posted) {
    p.flush_posted = true;
    boost::asio::post(hub_.shard(shard), [this, shard] { flush(shard); });
  }
}

// redisGetReply() first sends what was appended, then waits. Each PUBLISH has one reply, and
// pending counts those still owed; one left unread would be taken for the answer to a later
// command.
void RedisBackplane::flush(std::size_t shard) {
  auto& p = publishers_[shard];
  p.flush_posted = false;
  for (; p.pending > 0; --p.pending) {
    redisReply* reply = nullptr;
    if (redisGetReply(p.c.get(), reinterpret_cast<void**>(&reply)) != REDIS_OK) {
      std::cerr << "relay: lost Redis: " << p.c->errstr << "\n";
      // A null connection makes forward() return early, so nothing more is appended to the failed
      // one.
      p.c.reset();
      p.pending = 0;
      return;
    }
    freeReplyObject(reply);
  }
}

// Undoes the layout written by forward(). Each field() call takes a length byte and that many
// characters off the front of rest; a length beyond what is left, such as 5 with 3 characters
// remaining, drops the message. What remains after two fields is the frame.
void RedisBackplane::on_envelope(const std::string& message) {
  std::string_view rest(message);
  auto field = [&rest]() -> std::optional<std::string> {
    if (rest.empty()) return std::nullopt;
    auto n = static_cast<std::uint8_t>(rest[0]);
    if (rest.size() < 1u + n) return std::nullopt;
    std::string value(rest.substr(1, n));
    rest.remove_prefix(1 + n);
    return value;
  };
  auto group = field();
  auto target = field();
  if (!group || !target) return;
  hub_.deliver(std::move(*group), std::move(*target), std::make_shared<const std::string>(rest));
}

void RedisBackplane::on_event(const std::string& text) {
  auto event = json::parse(text, nullptr, false);
  if (!event.is_object() || !event.contains("device")) return;
  auto parsed = parse_record(event["device"]);
  if (!parsed) return;
  auto& [device, node, connection] = *parsed;
  // Redis delivers an event to its sender too, and the hub already knows its own devices.
  if (node == node_) return;
  if (event.value("t", "") == "join") {
    // Acted on only while the shared record still names this join: a join event that reaches us
    // after a newer join of the same device, here or on another node, would close the newer one.
    // The check runs behind our own announcements, so a local join is always in the record first.
    post([this, device, node, connection] {
      auto key = device_key(device.id);
      auto value = command(control_.get(), "GET %b", key.data(), key.size());
      if (!value || value->type != REDIS_REPLY_STRING) return;
      auto current = parse_record(json::parse(std::string(value->str, value->len), nullptr, false));
      if (!current) return;
      const auto& [latest, latest_node, latest_connection] = *current;
      if (latest_node != node || latest_connection != connection) return;
      hub_.remote_join(device, node, connection);
    });
  } else if (event.value("t", "") == "leave") {
    // Runs directly on the subscriber thread, without a look at the key, since the event itself
    // names the node and connection that ended.
    hub_.remote_leave(device.id, node, connection);
  }
}

void RedisBackplane::subscriber_loop(std::stop_token stop) {
  auto channel = node_channel(node_);
  while (!stop.stop_requested()) {
    redisReply* raw = nullptr;
    if (redisGetReply(subscriber_.get(), reinterpret_cast<void**>(&raw)) != REDIS_OK) {
      if (stop.stop_requested()) return;
      std::cerr << "relay: lost Redis: " << subscriber_->errstr << "\n";
      return;
    }
    Reply reply(raw);
    // A published message arrives as three elements: the kind, the channel and the data. The
    // channel decides how the data is read, as a binary envelope or as JSON.
    if (reply->type != REDIS_REPLY_ARRAY || reply->elements != 3) continue;
    std::string from(reply->element[1]->str, reply->element[1]->len);
    std::string data(reply->element[2]->str, reply->element[2]->len);
    if (from == channel) {
      on_envelope(data);
    } else {
      on_event(data);
    }
  }
}

}  // namespace tarno::relay
