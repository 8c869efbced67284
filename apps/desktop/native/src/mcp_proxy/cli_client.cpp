// Endpoint client: reads cli.json afresh on every call, so a restarted application is found.
#include "mcp_proxy/cli_client.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/json_depth.h"
#include "core/socket_table.h"
#include "core/utf8.h"

namespace tarno {
namespace {

// Sends one command to the running Tarno over a loopback TCP connection and turns its one-line
// JSON answer into data or an error. The endpoint file under the profile folder supplies port and
// token; the client connects, confirms through the kernel's socket tables that the listener
// belongs to this user, and only then sends the token. Problems before the first byte is sent are
// reported as unreachable, later ones as a message for the user, so callers can tell the two
// apart. The functions at the end read the program's arguments, one of them to send a single
// command.
constexpr const char* kTooLarge =
    "Tarno stopped taking the request partway, which it does to one larger than it accepts. Send "
    "less at once.";

// Owns the socket, so each early return of send_cli_request closes it. A negative value stands for
// no descriptor and is left alone.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Returned only before any part of the request has gone out, so this result means the command
// cannot have been carried out.
CliResult unreachable() {
  return {std::nullopt, CliClientError{CliUnreachable{}}};
}
CliResult message(std::string text) {
  return {std::nullopt, CliClientError{CliMessage{std::move(text)}}};
}

// Bounds the connect, which on a blocking socket could wait far longer. On success the old flags
// are restored, because the receive and send timeouts set later need a blocking socket. On failure
// they are not, and the caller closes the socket.
bool connect_with_timeout(int fd, const sockaddr_in& addr, int timeout_ms) {
  const int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno != EINPROGRESS) return false;
  if (rc != 0) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return false;
    // A socket also becomes writable when the connection attempt failed, so SO_ERROR has to tell
    // success from refusal.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
  }
  fcntl(fd, F_SETFL, flags);
  return true;
}

// The limit applies to each recv or send call, not to the whole exchange, so an answer arriving in
// pieces may take longer in total. On Linux, 0 seconds means no limit.
void set_timeout(int fd, int option, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Whether a listener on this address takes connections to 127.0.0.1: that address itself, the
// unspecified address, or their IPv4-mapped forms (a dual-stack listener).
bool takes_loopback(const std::vector<std::uint8_t>& a) {
  const auto v4 = [](const std::uint8_t* b) {
    return (b[0] == 127 && b[1] == 0 && b[2] == 0 && b[3] == 1) ||
           (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0);
  };
  if (a.size() == 4) return v4(a.data());
  if (a.size() != 16) return false;
  const bool zero_prefix = std::all_of(a.begin(), a.begin() + 10, [](auto b) { return b == 0; });
  if (zero_prefix && a[10] == 0xff && a[11] == 0xff) return v4(a.data() + 12);
  return std::all_of(a.begin(), a.end(), [](auto b) { return b == 0; });
}

}  // namespace

std::optional<std::filesystem::path> profile_folder() {
  // The application resolves its data folder from HOME (an absolute one); the client must find
  // the same folder, or it would never meet the instance it started. The account's entry answers
  // only when HOME cannot.
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home);
  // getpwuid returns storage that later calls may overwrite; the path built below is a copy of its
  // own.
  const passwd* pw = getpwuid(getuid());
  if (pw == nullptr || pw->pw_dir == nullptr || pw->pw_dir[0] != '/') return std::nullopt;
  return std::filesystem::path(pw->pw_dir);
}

std::optional<std::filesystem::path> default_endpoint_file() {
  const auto profile = profile_folder();
  if (!profile) return std::nullopt;
  return *profile / ".tarno" / "cli.json";
}

// Returns one user id per matching row, so several listeners give several entries and the same id
// may repeat. tcp6 is read too because a dual-stack listener appears there and not in tcp.
std::vector<unsigned> loopback_listener_owners(std::uint16_t port,
                                               const std::filesystem::path& proc_net) {
  std::vector<unsigned> owners;
  for (const char* table : {"tcp", "tcp6"}) {
    for (const auto& row : read_socket_table(proc_net / table)) {
      if (row.state == kSocketListening && row.local_port == port &&
          takes_loopback(row.local_address)) {
        owners.push_back(row.uid);
      }
    }
  }
  return owners;
}

CliResult send_cli_request(const std::string& command, const nlohmann::json& args,
                           int answer_timeout_secs) {
  const auto file = default_endpoint_file();
  if (!file) return unreachable();
  return send_cli_request(*file, command, args, answer_timeout_secs);
}

CliResult send_cli_request(const std::filesystem::path& endpoint_file, const std::string& command,
                           const nlohmann::json& args, int answer_timeout_secs) {
  std::ifstream in(endpoint_file, std::ios::binary);
  if (!in) return unreachable();
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, broken text parses to a discarded value, which is no object, so a
  // half-written file ends as unreachable.
  const auto file = nlohmann::json::parse(text.str(), nullptr, false);
  if (!file.is_object()) return unreachable();
  const auto port = file.find("port");
  const auto token = file.find("token");
  // Accepts a non-negative integer of either JSON integer kind; fractions and strings are refused.
  // The sign is checked first because the later conversion to unsigned would turn a negative
  // number into a huge one.
  if (port == file.end() || !(port->is_number_unsigned() ||
                              (port->is_number_integer() && port->get<std::int64_t>() >= 0))) {
    return unreachable();
  }
  if (token == file.end() || !token->is_string()) return unreachable();
  const auto port_value = port->get<std::uint64_t>();
  // Must precede the cast to 16 bits, which would wrap: 70000 would become port 4464.
  if (port_value > 65535) return unreachable();

  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return unreachable();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port_value));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!connect_with_timeout(fd.get(), addr, 800)) return unreachable();
  // cli.json outlives the instance that wrote it: once Tarno has stopped, whoever takes the port
  // would get the request and its token. Only a listener of this user is Tarno.
  const auto owners = loopback_listener_owners(static_cast<std::uint16_t>(port_value));
  // Finding no owner counts as failure too, and a single matching listener of another user is
  // enough to refuse. This has to stay ahead of the first send, which carries the token.
  if (owners.empty() ||
      std::any_of(owners.begin(), owners.end(), [](unsigned uid) { return uid != ::getuid(); })) {
    return unreachable();
  }
  set_timeout(fd.get(), SO_RCVTIMEO, answer_timeout_secs);
  set_timeout(fd.get(), SO_SNDTIMEO, 10);

  nlohmann::ordered_json request;
  request["args"] = args;
  request["command"] = command;
  request["token"] = token->get<std::string>();
  // The line feed ends the request. dump escapes line feeds inside strings, so there is no other
  // in the line. Invalid UTF-8 in the arguments becomes U+FFFD instead of throwing.
  const std::string line =
      request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::size_t off = 0;
  while (off < line.size()) {
    // MSG_NOSIGNAL turns a connection closed by the other side into an error result; otherwise
    // SIGPIPE would by default end the process.
    const ssize_t n = ::send(fd.get(), line.data() + off, line.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return message(kTooLarge);
    off += static_cast<std::size_t>(n);
  }

  std::string answer;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return message("Tarno took too long to answer.");
    // The end of the connection finishes the answer as well, so one without a line feed is still
    // read.
    if (n == 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
    if (answer.find('\n') != std::string::npos) break;
  }
  // recv may deliver bytes beyond the first line; they are cut off so that the parser sees one
  // JSON value.
  if (const auto nl = answer.find('\n'); nl != std::string::npos) answer.resize(nl);
  if (!is_valid_utf8(answer)) return message("Tarno took too long to answer.");
  // Text nested too deeply is never given to the parser; it takes the same discarded value as a
  // syntax error and so the same message.
  const auto parsed = json_nesting_exceeds(answer)
                          ? nlohmann::json(nlohmann::json::value_t::discarded)
                          : nlohmann::json::parse(answer, nullptr, false);
  if (parsed.is_discarded()) return message("Tarno gave an answer that could not be read.");
  if (parsed.is_object()) {
    const auto ok = parsed.find("ok");
    // Only the boolean true counts as success. A success without data yields null, which keeps a
    // value in the result and sets it apart from a failure.
    if (ok != parsed.end() && ok->is_boolean() && ok->get<bool>()) {
      const auto data = parsed.find("data");
      return {data == parsed.end() ? nlohmann::json(nullptr) : *data, std::nullopt};
    }
    const auto error = parsed.find("error");
    if (error != parsed.end() && error->is_string()) {
      const auto text_error = error->get<std::string>();
      // Two known error texts are replaced by sentences that tell the user what to do; others are
      // passed on unchanged.
      if (text_error == "request too large") return message(kTooLarge);
      if (text_error == "unsupported command") {
        return message("This version of Tarno cannot serve MCP. Update Tarno, then try again.");
      }
      return message(text_error);
    }
  }
  return message("Tarno refused the request.");
}

// True means that --strip was the first argument after the program name and the toggle was
// answered without error. False covers both a different mode and a failed toggle, so the caller
// cannot tell them apart.
bool run_strip_toggle_mode(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[1] != "--strip") return false;
  const auto file = default_endpoint_file();
  if (!file) return false;
  return !send_cli_request(*file, "strip.toggle", nlohmann::json::object(), 5).error.has_value();
}

// Looks from the third argument on and keeps the last acceptable value: "--agent cursor --agent
// Codex" gives cursor, because the capital C is refused. Without an acceptable value the result is
// other.
std::string agent_id_from_args(const std::vector<std::string>& args) {
  std::string id = "other";
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] != "--agent" || i + 1 >= args.size()) continue;
    // Advancing i consumes the value, so it is not examined as a flag in the next round. The check
    // above ensures that it exists.
    const std::string& value = args[++i];
    // One to 32 characters, lower-case letters and hyphens only; a single other character rejects
    // the whole value.
    bool ok = !value.empty() && value.size() <= 32;
    for (const char c : value) ok = ok && (c == '-' || (c >= 'a' && c <= 'z'));
    if (ok) id = value;
  }
  return id;
}

}  // namespace tarno
