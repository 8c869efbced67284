// The agent host's relay between the endpoint's connection threads and the main window's page.
#include "mcp_host/mcp_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "bridge/events.h"
#include "bridge/handler.h"
#include "bridge/registry.h"
#include "storage/paths.h"

namespace tarno {

using nlohmann::json;

// One reply, sent at most once; the waiter owns it with the pending map.
struct McpHostBridge::Slot {
  // Guards `reply`. It is separate from pending_lock_, so waiting for one answer does not hold up
  // other requests.
  std::mutex lock;
  std::condition_variable filled;
  // Empty until the page answers. A JSON null is a value too, so a null answer still ends the wait
  // in forward.
  std::optional<json> reply;
};

McpHostBridge::McpHostBridge(std::chrono::milliseconds ready_wait,
                             std::chrono::milliseconds reply_wait)
    : ready_wait_(ready_wait), reply_wait_(reply_wait) {}

namespace {

// Lets the payload carry all its keys: an absent member, or args that are no object, reads as
// null.
json member_or_null(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  const auto found = args.find(key);
  return found == args.end() ? json(nullptr) : *found;
}

}  // namespace

// One call is one round trip: wait for the page, file a slot under a new id, send, then wait until
// reply() fills the slot. With the default waits a call can block for about 30 + 120 = 150
// seconds.
Outcome<json> McpHostBridge::forward(EventSink& events, const json& args) {
  if (args.is_null()) return fail(kMcpMessageMissing);
  {
    std::unique_lock lock(ready_lock_);
    // The lock is released while waiting. The predicate lets a call through at once when the page
    // is already ready and ignores spurious wakeups.
    if (!ready_changed_.wait_for(lock, ready_wait_, [this] { return ready_; })) {
      return fail(kMcpStillStarting);
    }
  }
  // fetch_add returns the old value, so ids start at 1 and concurrent callers never share one.
  const std::uint64_t id = next_request_id_.fetch_add(1) + 1;
  // Shared because either side may finish last: reply() can still be notifying on the slot when
  // this call has timed out and returned.
  auto slot = std::make_shared<Slot>();
  {
    std::lock_guard lock(pending_lock_);
    // Must come before the message is sent. The page may answer before emit_to returns, and
    // reply() drops an id it does not find.
    pending_[id] = slot;
  }
  const json payload{{"agent", member_or_null(args, "agent")},
                     {"message", member_or_null(args, "message")},
                     {"requestId", id},
                     {"session", member_or_null(args, "session")}};
  // The timeout is the outcome unless a branch below replaces it, so an expired wait needs no code
  // of its own.
  Outcome<json> outcome = fail(kMcpTooSlow);
  const auto sent = bridge::emit_to(events, kMainWindowLabel, bridge::event::kMcpMessage, payload);
  if (!sent) {
    outcome = fail(kMcpWindowMissing);
  } else {
    std::unique_lock lock(slot->lock);
    if (slot->filled.wait_for(lock, reply_wait_, [&] { return slot->reply.has_value(); })) {
      outcome = std::move(*slot->reply);
    }
  }
  std::lock_guard lock(pending_lock_);
  // After an answer reply() has already removed the entry and this does nothing. After a timeout
  // or a failed send it removes the entry, so a late answer is dropped and the map does not grow.
  pending_.erase(id);
  return outcome;
}

void McpHostBridge::close_session(EventSink& events, const json& args) {
  (void)bridge::emit_to(events, kMainWindowLabel, bridge::event::kMcpClose,
                        json{{"session", member_or_null(args, "session")}});
}

// The flag never returns to false, so later calls to forward pass without waiting.
void McpHostBridge::mark_ready(std::string_view window) {
  if (window != kMainWindowLabel) return;
  {
    // Set under the lock so that a waiter which has just seen false cannot miss the notification.
    // Several connections may be waiting, hence notify_all.
    std::lock_guard lock(ready_lock_);
    ready_ = true;
  }
  ready_changed_.notify_all();
}

void McpHostBridge::reply(std::string_view window, std::uint64_t request_id, json reply) {
  if (window != kMainWindowLabel) return;
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(pending_lock_);
    const auto found = pending_.find(request_id);
    if (found == pending_.end()) return;
    // Taking the slot out of the map under the lock makes the first answer the one that counts: a
    // second with the same id finds nothing.
    slot = std::move(found->second);
    pending_.erase(found);
  }
  {
    // pending_lock_ is already released here. No method holds both locks at once, so their order
    // cannot cause a deadlock.
    std::lock_guard lock(slot->lock);
    slot->reply = std::move(reply);
  }
  slot->filled.notify_all();
}

bool McpHostBridge::ready() const {
  std::lock_guard lock(ready_lock_);
  return ready_;
}

std::size_t McpHostBridge::pending() const {
  std::lock_guard lock(pending_lock_);
  return pending_.size();
}

// A local static is constructed once even when several threads make the first call together.
McpHostBridge& mcp_host_bridge() {
  static McpHostBridge bridge;
  return bridge;
}

Outcome<Done> record_mcp_serving(const std::filesystem::path& data_folder, bool serving) {
  std::error_code ec;
  std::filesystem::create_directories(data_folder, ec);
  if (ec) return fail(ec.message());
  const std::string text = serving ? R"({"serving":true})" : R"({"serving":false})";
  const auto file = data_folder / "mcp-state.json";
  // O_NOFOLLOW makes the open fail when the name is a symbolic link, so the state is not written
  // through one to another file.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Copied before close, which may overwrite errno.
      const std::string why = std::strerror(errno);
      ::close(fd);
      return fail(why);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(std::strerror(errno));
  return Done{};
}

void register_mcp_host_commands(bridge::CommandRegistry& registry) {
  using bridge::Arg;
  using bridge::CallingWindow;
  using bridge::OptionalArg;
  using bridge::with;
  registry.register_handler("mcp_host_ready",
                            with(CallingWindow{}).run([](Services&, std::string window) {
                              // The window name comes from the bridge and not from an argument of
                              // the page; mark_ready compares it with the main window's label.
                              mcp_host_bridge().mark_ready(window);
                              return Done{};
                            }));
  registry.register_handler(
      "mcp_host_reply",
      with(CallingWindow{}, Arg<std::uint64_t>{"requestId"}, OptionalArg<json>{"reply"})
          .run([](Services&, std::string window, std::uint64_t id, std::optional<json> reply) {
            // An absent reply is passed on as null, so the waiting connection is released instead
            // of running into its timeout.
            mcp_host_bridge().reply(window, id, reply ? std::move(*reply) : json(nullptr));
            return Done{};
          }));
  registry.register_handler("mcp_record_serving",
                            with(Arg<bool>{"serving"}).run([](Services&, bool serving) {
                              auto folder = app_data_dir();
                              if (!folder) return Outcome<Done>(folder.failure());
                              return record_mcp_serving(folder.value(), serving);
                            }));
}

}  // namespace tarno
