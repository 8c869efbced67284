// The loopback command endpoint: a TCP listener on 127.0.0.1 whose port and random token are
// written to ~/.tarno/cli.json at every start. Each connection carries one request line and one
// answer line; at most 32 are served at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli_server/cli_commands.h"
#include "core/outcome.h"

namespace tarno {

inline constexpr std::size_t kCliMaxConnections = 32;
// A request line may be 16 MiB with its line feed; taking one byte more means it is too long.
inline constexpr std::size_t kCliReadLimit = 16 * 1024 * 1024 + 1;
inline constexpr const char* kCliConnectionThreadName = "tarno-cli-conn";

// Connections holding a slot, process-wide.
std::atomic<std::size_t>& live_cli_connections();

// Whether an endpoint of this process is listening: started and not yet closed.
bool cli_endpoint_listening();

// 64 lower-case hex digits of 32 bytes from getrandom; a failing random source ends the process
// with "failed to generate CLI auth token".
std::string generate_cli_token();

// The endpoint file's exact bytes: two-space indent, no line feed after the closing brace.
std::string cli_endpoint_file_text(int port, std::string_view token);

// Writes `cli.json` into `folder` (made 0700 with its missing parents), mode 0600 also when it
// existed with another. Error sentences: "Unable to create CLI endpoint directory: ..." and
// "Unable to write CLI endpoint: ...".
Status write_cli_endpoint_file(const std::filesystem::path& folder, int port,
                               std::string_view token);

// The running endpoint. Nothing stops it while the application runs; close() is for the end of
// the process and for tests: new connections are refused from then on, and it returns once no
// command uses the context any more.
class CliEndpoint {
 public:
  struct Shared;
  explicit CliEndpoint(std::shared_ptr<Shared> shared);
  ~CliEndpoint();
  CliEndpoint(const CliEndpoint&) = delete;
  CliEndpoint& operator=(const CliEndpoint&) = delete;

  int port() const;
  const std::string& token() const;
  void close();

 private:
  std::shared_ptr<Shared> shared_;
};

// Binds 127.0.0.1 on a free port, draws the token, writes cli.json into the data folder and
// starts the accept thread. Answers the error text when the endpoint could not start; the
// application then runs without it.
Outcome<std::unique_ptr<CliEndpoint>> start_cli_endpoint(std::shared_ptr<CliContext> context);

// Reading and answering one request line, apart from sockets so it can be checked alone.
// Whether `a` equals `b`, taking the same time wherever they differ.
bool cli_tokens_equal(std::string_view a, std::string_view b);
// The request line (white space already trimmed from its end) as a request, or the reader's fault.
Outcome<CliRequest> parse_cli_request(std::string_view line);
// The answer to a line taken from a connection; `hit_limit` when the reading stopped at the limit.
// `caller_gone` is asked while a database statement runs for it (dispatch_cli_command).
nlohmann::json answer_cli_line(CliContext& context, std::string_view token, std::string_view line,
                               bool hit_limit, const std::function<bool()>& caller_gone = {});

// Whether the client of a connection whose line was read has gone: it reset the connection or
// closed its socket. A client that only shut down its sending side still waits for the answer.
// Only for loopback IPv4 connections, whose both ends /proc/net/tcp lists.
bool cli_peer_gone(int connection);

}  // namespace tarno
