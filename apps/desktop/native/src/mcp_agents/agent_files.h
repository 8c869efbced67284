// The agents' own configuration files: where each of the eight agent applications keeps its
// user-level file on Linux, whether it seems installed, reading a file, and replacing one only
// when it still holds what the pages read (the old content kept aside first). The pages decide
// what a file means and compute the edit.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/outcome.h"

namespace tarno {

namespace bridge {
class CommandRegistry;
}

inline constexpr std::size_t kAgentFileLimit = 32u * 1024 * 1024;
inline constexpr std::size_t kAgentBackupsKept = 5;
inline constexpr const char* kAgentFileChanged = "changed";
inline constexpr const char* kNoHomeFolder = "Your home folder could not be found.";

// The agent ids, in the order of the pages' table.
const std::vector<std::string_view>& agent_ids();

// What the places depend on: the profile folder and the environment (a variable that is unset
// or empty reads as none).
struct AgentEnvironment {
  std::filesystem::path profile;
  std::function<std::optional<std::string>(const char* name)> variable;
};

// The process's own: the profile folder as the endpoint finds it; none when there is none.
std::optional<AgentEnvironment> process_agent_environment();

// The configuration file of `agent`; none for an unknown id.
std::optional<std::filesystem::path> agent_config_path(const AgentEnvironment& env,
                                                       std::string_view agent);
bool agent_installed(const AgentEnvironment& env, std::string_view agent);

struct AgentFileRead {
  std::optional<std::string> contents;  // none when the file does not exist or failed to read
  std::optional<std::string> error;
};
AgentFileRead read_agent_file(const std::filesystem::path& file);

// The eight {id, path, installed, contents, error} objects, in table order.
nlohmann::json list_agent_files(const AgentEnvironment& env);

// Replaces the agent's file with `contents` when it still holds `previous` (none: absent);
// "changed" otherwise. The old content goes to `backups`/<agent>/ first (the newest five kept).
Status write_agent_file(const AgentEnvironment& env, const std::filesystem::path& backups,
                        std::string_view agent, const std::optional<std::string>& previous,
                        const std::string& contents);

// The launch command agents are given: this executable's canonical path, and a warning when it
// runs from a place that goes away (an AppImage's mount).
struct AgentLaunchCommand {
  std::string command;
  std::optional<std::string> warning;
};
Outcome<AgentLaunchCommand> agent_launch_command(
    const std::filesystem::path& executable,
    const std::function<std::optional<std::string>(const char* name)>& variable);

void register_mcp_agent_commands(bridge::CommandRegistry& registry);

}  // namespace tarno
