// The client of the loopback command endpoint: one request line, one answer line, used by the
// `--strip` and `mcp` start modes to reach a running instance.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarno {

struct CliUnreachable {};
struct CliMessage {
  std::string text;
};
using CliClientError = std::variant<CliUnreachable, CliMessage>;

struct CliResult {
  std::optional<nlohmann::json> data;  // set on success (null when the answer had no data)
  std::optional<CliClientError> error;
};

// `endpoint_file` is `.tarno/cli.json` in the profile folder.
CliResult send_cli_request(const std::filesystem::path& endpoint_file, const std::string& command,
                           const nlohmann::json& args, int answer_timeout_secs);

// The same call against the profile folder's endpoint file; Unreachable without a profile folder.
CliResult send_cli_request(const std::string& command, const nlohmann::json& args,
                           int answer_timeout_secs);

// The user's profile folder: HOME when it is absolute (as the application resolves its data
// folder), else the account's home from the user database; none when neither names one.
std::optional<std::filesystem::path> profile_folder();

// The profile folder's endpoint file, or none when the system names no profile folder.
std::optional<std::filesystem::path> default_endpoint_file();

// True when the first argument is `--strip` and the running instance toggled its strip.
bool run_strip_toggle_mode(const std::vector<std::string>& args);

// The owners (user ids) of the sockets listening for connections to 127.0.0.1:`port`, read from
// the kernel's tables `proc_net`/tcp and `proc_net`/tcp6; empty when none listens or the tables
// cannot be read.
std::vector<unsigned> loopback_listener_owners(std::uint16_t port,
                                               const std::filesystem::path& proc_net = "/proc/net");

// The agent id from `--agent` options: 1 to 32 of a-z and "-", else "other".
std::string agent_id_from_args(const std::vector<std::string>& args);

}  // namespace tarno
