// The commands of the loopback endpoint: status, the library path, the group key, the paste strip,
// the capture pause, one guarded SQL statement at a time, and the agent relay.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/decode.h"
#include "bridge/services.h"
#include "core/outcome.h"

namespace tarno {

inline constexpr const char* kUnsupportedCommand = "unsupported command";

// What the endpoint reaches of areas that may not be in this build. An empty hook answers
// "unsupported command", so a client can tell an older build from a failure.
struct CliHooks {
  // Hides the paste strip when it is shown, shows it otherwise; callable from any thread.
  std::function<void()> toggle_paste_strip;
  // The agent host's relay: `args` as the request carried them; the reply value or a sentence.
  std::function<Outcome<nlohmann::json>(const nlohmann::json& args)> mcp_message;
  std::function<Outcome<nlohmann::json>(const nlohmann::json& args)> mcp_close;
};

struct CliContext {
  Services& services;
  CliHooks hooks;
};

// One authenticated request. `args` is null when the request had none.
struct CliRequest {
  std::string token;
  std::string command;
  nlohmann::json args;
};

// The answer line's value: {"data": ..., "ok": true} or {"error": text, "ok": false}. Every
// object in it keeps its keys in ascending order (nlohmann::json objects are sorted maps).
// Database statements run within kEndpointStatementBudget; once `caller_gone` answers true (it is
// asked while one runs) the statement stops and its answer is kStatementCallerGone.
nlohmann::json dispatch_cli_command(CliContext& context, const CliRequest& request,
                                    const std::function<bool()>& caller_gone = {});

nlohmann::json cli_success(nlohmann::json data);
nlohmann::json cli_failure(std::string_view error);

// The arguments of the two database commands, from {sql, params} or [sql, params]; `params` may
// be left out.
struct CliDatabaseArgs {
  std::string sql;
  std::vector<nlohmann::json> params;
};

// The gate every endpoint statement passes before it reaches a worker: arguments present and
// readable, exactly one statement not opening with a comment, and a first word among `allowed`.
// The statement is returned exactly as received.
Outcome<CliDatabaseArgs> check_cli_sql(const nlohmann::json& args,
                                       const std::vector<std::string_view>& allowed);

// `text` without Unicode white space at its end (`both` also at its start).
std::string_view trim_unicode_space(std::string_view text, bool both);

}  // namespace tarno

namespace tarno::bridge {

template <>
struct RecordShape<CliDatabaseArgs> {
  static constexpr std::string_view name = "CliDatabaseArgs";
  static constexpr std::size_t min_elements = 1;
  static constexpr auto fields = std::make_tuple(required("sql", &CliDatabaseArgs::sql),
                                                 defaulted("params", &CliDatabaseArgs::params));
};

}  // namespace tarno::bridge
