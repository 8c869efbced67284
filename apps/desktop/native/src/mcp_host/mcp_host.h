// The core's half of the agent host: `mcp.message` hands an agent's JSON-RPC message to the main
// window's page as "mcp://message" and waits for its `mcp_host_reply`; `mcp_record_serving` keeps
// whether agent access is on in `mcp-state.json` for a proxy deciding whether to start Tarno.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/event_sink.h"
#include "core/outcome.h"

namespace tarno {

namespace bridge {
class CommandRegistry;
}

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::chrono::seconds kMcpReadyWait{30};
inline constexpr std::chrono::seconds kMcpReplyWait{120};

inline constexpr const char* kMcpMessageMissing = "MCP message missing";
inline constexpr const char* kMcpStillStarting = "Tarno is still starting. Try again in a moment.";
inline constexpr const char* kMcpWindowMissing = "Tarno's window is not available.";
inline constexpr const char* kMcpTooSlow = "Tarno took too long to answer.";

// The ready flag, the request counter and the replies awaited, shared by every endpoint
// connection and the main thread. Each has its own lock, held only to set, insert or remove.
class McpHostBridge {
 public:
  explicit McpHostBridge(std::chrono::milliseconds ready_wait = kMcpReadyWait,
                         std::chrono::milliseconds reply_wait = kMcpReplyWait);

  // Hands `args` {session, agent, message} to the main window and answers its reply, or one of
  // the failure sentences above. Blocks the calling (endpoint connection) thread.
  Outcome<nlohmann::json> forward(EventSink& events, const nlohmann::json& args);
  // Tells the main window a proxy session ended; never waits and never fails.
  void close_session(EventSink& events, const nlohmann::json& args);
  // From "main" only: the host listens now; every waiting and later message goes through.
  void mark_ready(std::string_view window);
  // From "main" only: the reply to `request_id`; dropped when nobody waits for it.
  void reply(std::string_view window, std::uint64_t request_id, nlohmann::json reply);

  bool ready() const;
  // Requests that await their reply right now.
  std::size_t pending() const;

 private:
  struct Slot;
  std::chrono::milliseconds ready_wait_;
  std::chrono::milliseconds reply_wait_;
  mutable std::mutex ready_lock_;
  std::condition_variable ready_changed_;
  bool ready_ = false;
  std::atomic<std::uint64_t> next_request_id_{0};
  mutable std::mutex pending_lock_;
  std::map<std::uint64_t, std::shared_ptr<Slot>> pending_;
};

// The process's one bridge, made on first use.
McpHostBridge& mcp_host_bridge();

// Writes {"serving":<value>} (compact, no line feed) to `mcp-state.json` in `data_folder`,
// creating the folder; the previous file stays when anything fails.
Outcome<Done> record_mcp_serving(const std::filesystem::path& data_folder, bool serving);

void register_mcp_host_commands(bridge::CommandRegistry& registry);

}  // namespace tarno
