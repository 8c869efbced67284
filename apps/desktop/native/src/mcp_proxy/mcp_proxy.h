// The `mcp` start mode: an AI agent speaks JSON-RPC, one message a line, on standard input and
// output; each message is relayed to the running application's agent host through the loopback
// endpoint. When the application is not running, and agent access is not switched off, the proxy
// starts it and waits for it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/outcome.h"

namespace tarno {

inline constexpr const char* kNotServing =
    "Tarno is not set to serve AI agents, so it was not started. Open Tarno and turn it on in "
    "Settings > MCP.";
inline constexpr const char* kStartedButSilent =
    "Tarno was started but did not answer in time. Try again in a moment.";
inline constexpr const char* kCouldNotStart =
    "Tarno is not running and could not be started. Open Tarno, then try again.";

// What the proxy reaches outside itself; tests replace parts of it.
struct ProxyEnvironment {
  int input = 0;   // standard input
  int output = 1;  // standard output
  int error = 2;   // standard error
  // Starts the application detached; the error text when it could not be started.
  std::function<Status()> start_application;
  // How long the start-up waits for the endpoint, in whole seconds past which it gives up.
  std::chrono::seconds start_wait{44};
};

// 16 bytes of getrandom as 32 lower-case hex digits.
std::string new_proxy_session_id();

// Relays until standard input ends, then closes the session; an error text only when reading
// standard input or writing standard output failed.
std::optional<std::string> run_mcp_proxy(const std::string& agent, const ProxyEnvironment& env);

// Starts this executable with "--started-by-agent" in a session of its own: standard streams on
// /dev/null, no other descriptor of ours, working folder the executable's.
Status start_application_detached();

// True when the first argument is "mcp": the proxy ran (its failure, if any, printed after
// "tarno mcp: ") and the process ends with exit code 0.
bool run_mcp_mode(const std::vector<std::string>& args);

}  // namespace tarno
