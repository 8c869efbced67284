// The agent's side of the relay. Single-threaded: one message at a time, so at most one endpoint
// connection of this proxy is open at any moment.
#include "mcp_proxy/mcp_proxy.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/json_depth.h"
#include "core/utf8.h"
#include "mcp_proxy/cli_client.h"

namespace tarno {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Carries an agent's JSON-RPC lines from standard input to the running application and the answers
// back. Proxy::run splits the input into lines, handle_line checks each one, and relay sends it
// with the agent name and session id through send_cli_request. When the endpoint is unreachable,
// start_and_resend launches the application, polls its status and sends the message a second time.
// An error text returned up to run ends the proxy, while a failed relay only becomes an answer to
// the agent. run_mcp_mode ignores SIGPIPE first, because the write error handling relies on it.
constexpr int kMessageTimeoutSecs = 130;
constexpr int kStatusTimeoutSecs = 5;
constexpr int kCloseTimeoutSecs = 2;
constexpr auto kPollPause = std::chrono::milliseconds(300);

std::string error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Repeats until the whole text is out, because a write may take only part of it: if 4 of 10 bytes
// go, the remaining 6 are tried next. A call interrupted by a signal is retried.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Returns a view into the caller's text, so the result lives no longer than that text. For "
// {}\r" the first kept index is 2 and the last 3, giving a length of 3 - 2 + 1 = 2.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string jsonrpc_error(int code, const std::string& message, const json& id) {
  ordered_json line;
  line["error"]["code"] = code;
  line["error"]["message"] = message;
  line["id"] = id;
  line["jsonrpc"] = "2.0";
  return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// One relayed message's outcome: the host's reply, or a sentence for the agent.
struct Relayed {
  // Set on every success, even when it holds JSON null; error counts only while this is empty.
  std::optional<json> data;
  std::string error;
};

Relayed from(const CliResult& result) {
  if (!result.error) return {result.data.value_or(nullptr), {}};
  if (const auto* text = std::get_if<CliMessage>(&*result.error)) return {std::nullopt, text->text};
  return {std::nullopt, kCouldNotStart};
}

bool unreachable(const CliResult& result) {
  return result.error && std::holds_alternative<CliUnreachable>(*result.error);
}

// Whether the user switched agent access off: only a readable file whose `serving` is false says
// so.
bool serving_switched_off() {
  const auto profile = profile_folder();
  if (!profile) return false;
  std::ifstream in(*profile / ".tarno" / "mcp-state.json", std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, broken JSON comes back as a discarded value, which fails the object check
  // and so counts as not switched off.
  const json state = json::parse(text.str(), nullptr, false);
  if (!state.is_object()) return false;
  const auto serving = state.find("serving");
  return serving != state.end() && serving->is_boolean() && !serving->get<bool>();
}

class Proxy {
 public:
  Proxy(std::string agent, const ProxyEnvironment& env)
      : agent_(std::move(agent)), env_(env), session_(new_proxy_session_id()) {}

  std::optional<std::string> run() {
    std::string pending;
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(env_.input, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return "failed to read standard input: " + error_text(errno);
      if (n == 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
           start = end + 1) {
        // The view points into pending, so the handled lines are erased only after this loop; a
        // partial last line stays for the next read.
        if (auto failed = handle_line(std::string_view(pending).substr(start, end - start))) {
          return failed;
        }
      }
      pending.erase(0, start);
    }
    // Input may end without a newline; what is left still counts as a message.
    if (!pending.empty()) {
      if (auto failed = handle_line(pending)) return failed;
    }
    (void)send_cli_request("mcp.close", json{{"session", session_}}, kCloseTimeoutSecs);
    return std::nullopt;
  }

 private:
  std::optional<std::string> handle_line(std::string_view raw) {
    if (!is_valid_utf8(raw)) return std::string("standard input is not valid UTF-8");
    const std::string_view line = trim(raw);
    if (line.empty()) return std::nullopt;
    // Depth is checked before parsing, and a line nested too deeply takes the same path as broken
    // JSON: code -32700 with a null id.
    json message = json_nesting_exceeds(line) ? json(json::value_t::discarded)
                                              : json::parse(line, nullptr, false);
    if (message.is_discarded()) return print(jsonrpc_error(-32700, "parse error", nullptr));
    // Stays empty when there is no id key, which marks a notification; an explicit null id is held
    // as JSON null and still gets an answer.
    std::optional<json> id;
    if (message.is_object()) {
      if (const auto found = message.find("id"); found != message.end()) id = *found;
    }
    if (message.is_array()) {
      return print(jsonrpc_error(-32600, "batched requests are not supported", nullptr));
    }
    const Relayed relayed = relay(message);
    if (relayed.data) {
      // Null is the host's answer to a notification: the agent expects nothing.
      if (relayed.data->is_null()) return std::nullopt;
      return print(relayed.data->dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
    }
    (void)write_all(env_.error, "tarno mcp: " + relayed.error + "\n");
    // A notification must get no answer, so its failure shows only on standard error.
    if (!id) return std::nullopt;
    return print(jsonrpc_error(-32000, relayed.error, *id));
  }

  std::optional<std::string> print(const std::string& line) {
    if (!write_all(env_.output, line))
      return "failed to write standard output: " + error_text(errno);
    return std::nullopt;
  }

  json message_args(const json& message) const {
    return json{{"agent", agent_}, {"message", message}, {"session", session_}};
  }

  Relayed relay(const json& message) {
    const CliResult first =
        send_cli_request("mcp.message", message_args(message), kMessageTimeoutSecs);
    // Only an unreachable endpoint leads to a start and a resend; any other error goes to the
    // agent as it is, so a message the application may already have taken is not sent twice.
    if (!unreachable(first)) return from(first);
    return start_and_resend(message);
  }

  // Runs for every message that finds the endpoint unreachable, so the proxy outlives a quit and
  // a new start of the application.
  Relayed start_and_resend(const json& message) {
    if (serving_switched_off()) return {std::nullopt, kNotServing};
    if (env_.start_application) {
      if (auto started = env_.start_application(); !started) return {std::nullopt, started.error()};
    }
    const auto began = std::chrono::steady_clock::now();
    for (;;) {
      // The cast drops fractions, so with the default 44 a wait of 44.9 seconds still counts as 44
      // and polling stops once 45 have passed. The clock is read before each poll, so the last
      // poll may run past that.
      const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::steady_clock::now() - began);
      if (waited > env_.start_wait) return {std::nullopt, kStartedButSilent};
      std::this_thread::sleep_for(kPollPause);
      // Any error keeps the loop going; only a status answer without one shows that the endpoint
      // is up.
      if (!send_cli_request("status", nullptr, kStatusTimeoutSecs).error) break;
    }
    const CliResult again =
        send_cli_request("mcp.message", message_args(message), kMessageTimeoutSecs);
    if (unreachable(again)) return {std::nullopt, kCouldNotStart};
    return from(again);
  }

  std::string agent_;
  // Held by reference: the caller's environment must outlive the proxy.
  const ProxyEnvironment& env_;
  std::string session_;
};

// Marks every descriptor from 3 up close-on-exec; runs in the forked child only.
void close_ours_on_exec() {
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  const long limit = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
  for (int fd = 3; fd < limit; ++fd) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

std::string new_proxy_session_id() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked, so each call fills on from got.
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();  // no random source: nothing on this machine would be safe
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (const unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 0x0F];
  }
  return id;
}

std::optional<std::string> run_mcp_proxy(const std::string& agent, const ProxyEnvironment& env) {
  return Proxy(agent, env).run();
}

// Forks twice, so the application is no child of the proxy, and learns the outcome through a pipe.
// Both pipe ends are close-on-exec: a successful exec closes the last write end and the read
// returns 0, while a failed step writes its errno, which arrives as exactly one int. SIGPIPE goes
// back to its default before the exec because an ignored signal would stay ignored in the new
// program.
Status start_application_detached() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  std::filesystem::path folder = exe.parent_path();
  // Falls back to the profile folder; with neither, the text stays empty and the working folder is
  // left alone.
  if (!folder.is_absolute()) folder = profile_folder().value_or(std::filesystem::path());
  const std::string exe_text = exe.string();
  const std::string folder_text = folder.string();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0)
    return fail("Tarno could not be started: " + error_text(errno));
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail("Tarno could not be started: " + error_text(error));
  }
  if (child == 0) {
    // A session of its own, left by the intermediate child at once, so the agent ending the
    // proxy's process group or session never reaches the application.
    (void)::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) {
      if (grandchild < 0) {
        const int error = errno;
        (void)!::write(report[1], &error, sizeof error);
      }
      ::_exit(0);
    }
    const int null = ::open("/dev/null", O_RDWR);
    // dup2 onto the same number changes nothing, so this also holds when a standard stream was
    // closed and open returned 0, 1 or 2.
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) {
      const int error = errno;
      (void)!::write(report[1], &error, sizeof error);
      ::_exit(127);
    }
    // None of the agent's pipes, nor anything else of ours, may live on in the application.
    close_ours_on_exec();
    if (!folder_text.empty()) (void)!::chdir(folder_text.c_str());
    ::signal(SIGPIPE, SIG_DFL);
    char* const argv[] = {const_cast<char*>(exe_text.c_str()),
                          const_cast<char*>("--started-by-agent"), nullptr};
    ::execv(exe_text.c_str(), argv);
    const int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  // Our own write end had to be closed first, or this read would never see the end of the pipe.
  while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error)) {
    return fail("Tarno could not be started: " + error_text(error));
  }
  return done();
}

bool run_mcp_mode(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[1] != "mcp") return false;
  // A closed standard output is a write error the proxy reports, not a signal that ends it.
  ::signal(SIGPIPE, SIG_IGN);
  ProxyEnvironment env;
  env.start_application = start_application_detached;
  if (auto failed = run_mcp_proxy(agent_id_from_args(args), env)) {
    (void)write_all(2, "tarno mcp: " + *failed + "\n");
  }
  return true;
}

}  // namespace tarno
