// The fixed table of the native commands the pages may call: name, owning area, how it runs,
// what body it takes and what it answers. The dispatcher, the registration and the tests all read
// this one table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarno::bridge {

// Where a command runs: on the main thread inside the call, as a task, or as a task whose
// blocking part is one job on the blocking pool.
enum class Mode : std::uint8_t { Sync, Async, AsyncPool };

// What body a command takes. `RawOrNull` commands take bytes but answer null to a JSON body
// instead of refusing it.
enum class Body : std::uint8_t { Json, Raw, RawOrNull };

enum class Reply : std::uint8_t { Json, Bytes };

enum class Need : std::uint8_t { Optional, Required, RequiredNonEmpty };

// One request header a raw-body command reads, in the order the headers are tested.
struct HeaderRule {
  std::string_view name;  // lower case
  Need need;
};

struct CommandInfo {
  std::string_view name;
  int owner;  // number of the owning area (1 start-up and shell, 3 storage, 4 capture, ...)
  Mode mode;
  Body body;
  std::span<const HeaderRule> headers;
  Reply reply;
  // Refusal of a JSON body; null means "{name} takes a binary body".
  const char* json_refusal;
};

inline constexpr std::size_t kShortestCommandName = 8;
inline constexpr std::size_t kLongestCommandName = 30;

// All 191 commands, in the order of their owners.
std::span<const CommandInfo> command_catalogue();

// Exact, case-sensitive lookup; null for anything that is not a command.
const CommandInfo* find_command(std::string_view name);

// Position of `info` inside command_catalogue().
std::size_t catalogue_index(const CommandInfo& info);

std::string_view mode_name(Mode mode);

}  // namespace tarno::bridge
