// The endpoint's transport: listener, endpoint file, slots, one line in and one line out.
#include "cli_server/cli_endpoint.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/diagnostic_log.h"
#include "core/json_depth.h"
#include "core/socket_table.h"
#include "core/threads.h"
#include "core/utf8.h"
#include "storage/paths.h"

namespace tarno {

using nlohmann::json;

// What the accept thread and the connection threads share with the handle: the listener, the
// token, and the count of commands running, so close() can wait until none uses the context.
struct CliEndpoint::Shared {
  int listener = -1;
  int port = 0;
  std::string token;
  std::shared_ptr<CliContext> context;
  std::mutex lock;
  std::condition_variable idle;
  bool closed = false;
  std::size_t running = 0;
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBuffer = 8 * 1024;
// The whole request line must arrive within this, and the whole answer be taken within the
// other: a limit per read or write would let a peer sending a byte at a time hold its slot for
// ever.
constexpr std::chrono::seconds kReadTime{5};
constexpr std::chrono::seconds kWriteTime{10};
// Blocks this large are mapped on their own and unmapped when freed; a request or answer this
// large also has the smaller blocks it freed handed back.
constexpr std::size_t kTrimAfterBytes = 1024 * 1024;

std::string system_error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Waits until `fd` is ready for `events` or `deadline` has passed; false on the time-out or a
// failure.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd watched{fd, events, 0};
    const int n = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left, INT32_MAX)));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

void write_all(int fd, const std::string& bytes) {
  const auto deadline = Clock::now() + kWriteTime;
  std::size_t off = 0;
  while (off < bytes.size()) {
    if (!wait_ready(fd, POLLOUT, deadline)) return;  // the peer stopped reading in time
    const ssize_t n =
        ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;  // the peer went away: nothing more to do
    off += static_cast<std::size_t>(n);
  }
}

std::string answer_line(const json& answer) {
  return answer.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// Takes bytes up to and including the first line feed, the end of the stream, or the limit.
// None on a read failure (the time-out among them).
std::optional<std::string> read_request_line(int fd) {
  const auto deadline = Clock::now() + kReadTime;
  std::string line;
  char buffer[kReadBuffer];
  while (line.size() < kCliReadLimit) {
    if (!wait_ready(fd, POLLIN, deadline)) return std::nullopt;
    const std::size_t want = std::min(sizeof buffer, kCliReadLimit - line.size());
    const ssize_t n = ::recv(fd, buffer, want, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    const auto* end = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<size_t>(n)));
    if (end != nullptr) {
      line.append(buffer, static_cast<std::size_t>(end - buffer + 1));
      break;
    }
    line.append(buffer, static_cast<std::size_t>(n));
  }
  return line;
}

// Notes which of the request's own keys appear at its top level, to refuse a repeated one.
struct KeyCounter {
  int token = 0;
  int command = 0;
  int args = 0;
  std::string repeated;
};

class CommandScope {
 public:
  explicit CommandScope(CliEndpoint::Shared& shared) : shared_(shared) {
    std::lock_guard guard(shared_.lock);
    entered_ = !shared_.closed;
    if (entered_) ++shared_.running;
  }
  ~CommandScope() {
    if (!entered_) return;
    std::lock_guard guard(shared_.lock);
    if (--shared_.running == 0) shared_.idle.notify_all();
  }
  bool entered() const { return entered_; }

 private:
  CliEndpoint::Shared& shared_;
  bool entered_ = false;
};

// Serves the connection's one request; answers how many bytes its line and answer took.
std::size_t serve_cli_connection(CliEndpoint::Shared& shared, int connection) {
  const std::optional<std::string> taken = read_request_line(connection);
  // A failed read, or bytes that are not UTF-8 (also a character the limit cut in two): closed
  // without an answer.
  if (!taken || !is_valid_utf8(*taken)) return taken ? taken->size() : 0;
  CommandScope scope(shared);
  // After close() the context may be gone: the connection ends without an answer.
  if (!scope.entered()) return taken->size();
  json answer;
  try {
    answer = answer_cli_line(*shared.context, shared.token, *taken, taken->size() >= kCliReadLimit,
                             [connection] { return cli_peer_gone(connection); });
  } catch (const std::exception& e) {
    // A thread of its own ends the process on an escaping exception; one request fails.
    answer = cli_failure(std::string("Tarno could not serve the request: ") + e.what());
  }
  const std::string line = answer_line(answer);
  write_all(connection, line);
  return std::max(taken->size(), line.size());
}

// Serves the connection, then gives back its memory and its slot before the peer sees it close.
void handle_cli_connection(const std::shared_ptr<CliEndpoint::Shared>& shared, int connection,
                           const std::stop_token& stop) {
  std::size_t handled = 0;
  {
    // The application's end cuts a slow peer's line or answer short; the descriptor is still
    // ours until the close below.
    const std::stop_callback cut(stop, [connection] { ::shutdown(connection, SHUT_RDWR); });
    handled = serve_cli_connection(*shared, connection);
  }
  // The line, its parsed value and the answer are freed by now; the many small blocks of a parsed
  // value stay with the allocator until they are handed back.
  if (handled >= kTrimAfterBytes) ::malloc_trim(0);
  live_cli_connections().fetch_sub(1);
  ::close(connection);
}

void refuse_cli_connection(int connection) {
  write_all(connection, answer_line(cli_failure("too many concurrent CLI connections")));
  ::close(connection);
}

void run_cli_accept_loop(const std::shared_ptr<CliEndpoint::Shared>& shared) {
  auto& live = live_cli_connections();
  for (;;) {
    const int connection = ::accept4(shared->listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      {
        std::lock_guard guard(shared->lock);
        if (shared->closed) break;
      }
      // Out of descriptors or memory: give the system a moment rather than spinning.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      continue;
    }
    if (live.fetch_add(1) >= kCliMaxConnections) {
      live.fetch_sub(1);
      refuse_cli_connection(connection);
      continue;
    }
    const Status started =
        thread_registry().run(kCliConnectionThreadName, [shared, connection](std::stop_token stop) {
          handle_cli_connection(shared, connection, stop);
        });
    if (!started) {
      ::close(connection);
      live.fetch_sub(1);
    }
  }
  ::close(shared->listener);
}

// Whether a process still holds the peer's end of this loopback connection. A socket its process
// has closed lingers as the kernel's alone, listed with inode 0, or is gone from the list.
bool peer_socket_held(int connection) {
  sockaddr_in ours{};
  sockaddr_in peer{};
  socklen_t length = sizeof ours;
  if (::getsockname(connection, reinterpret_cast<sockaddr*>(&ours), &length) != 0) return true;
  length = sizeof peer;
  if (::getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
  const auto bytes = [](const sockaddr_in& address) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&address.sin_addr.s_addr);
    return std::vector<std::uint8_t>(raw, raw + 4);
  };
  if (!std::filesystem::exists("/proc/net/tcp")) return true;  // nothing to tell by: keep serving
  for (const auto& row : read_socket_table("/proc/net/tcp")) {
    if (row.local_port == ntohs(peer.sin_port) && row.remote_port == ntohs(ours.sin_port) &&
        row.local_address == bytes(peer) && row.remote_address == bytes(ours)) {
      return row.inode != 0;
    }
  }
  return false;
}

}  // namespace

bool cli_peer_gone(int connection) {
  pollfd watched{connection, POLLRDHUP, 0};
  if (::poll(&watched, 1, 0) <= 0) return false;
  if ((watched.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return true;
  if ((watched.revents & POLLRDHUP) == 0) return false;
  // The peer ended its sending side. One that only shut it down to end its line still waits for
  // the answer; one that closed its socket does not.
  return !peer_socket_held(connection);
}

std::atomic<std::size_t>& live_cli_connections() {
  static std::atomic<std::size_t> count{0};
  return count;
}

namespace {
std::atomic<int>& listening_endpoints() {
  static std::atomic<int> count{0};
  return count;
}
}  // namespace

bool cli_endpoint_listening() {
  return listening_endpoints().load() > 0;
}

std::string generate_cli_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fputs("failed to generate CLI auth token\n", stderr);
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (const unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0x0F];
  }
  return token;
}

std::string cli_endpoint_file_text(int port, std::string_view token) {
  return "{\n  \"protocol\": 1,\n  \"host\": \"127.0.0.1\",\n  \"port\": " + std::to_string(port) +
         ",\n  \"token\": \"" + std::string(token) + "\"\n}";
}

Status write_cli_endpoint_file(const std::filesystem::path& folder, int port,
                               std::string_view token) {
  if (auto made = create_private_directories(folder); !made) {
    return fail("Unable to create CLI endpoint directory: " + made.error());
  }
  const std::filesystem::path file = folder / "cli.json";
  // The token unlocks the whole library: the file is the user's alone, also when an earlier
  // version left it readable by others.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("Unable to write CLI endpoint: " + system_error_text(errno));
  if (::fchmod(fd, 0600) != 0) {
    const int error = errno;
    ::close(fd);
    return fail("Unable to write CLI endpoint: " + system_error_text(error));
  }
  const std::string text = cli_endpoint_file_text(port, token);
  std::size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      return fail("Unable to write CLI endpoint: " + system_error_text(error));
    }
    off += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail("Unable to write CLI endpoint: " + system_error_text(errno));
  return done();
}

bool cli_tokens_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

Outcome<CliRequest> parse_cli_request(std::string_view line) {
  KeyCounter keys;
  json::parser_callback_t count = [&keys](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& name = parsed.get_ref<const std::string&>();
      int* seen = name == "token"     ? &keys.token
                  : name == "command" ? &keys.command
                  : name == "args"    ? &keys.args
                                      : nullptr;
      if (seen != nullptr && ++*seen == 2 && keys.repeated.empty()) keys.repeated = name;
    }
    return true;
  };
  // The parser recurses per level: a line of a few million brackets would end the process.
  if (json_nesting_exceeds(line)) return fail("recursion limit exceeded");
  json parsed;
  try {
    parsed = json::parse(line, count);
  } catch (const json::parse_error& e) {
    // The library's message without its "[json.exception...] " tag.
    std::string what = e.what();
    if (const auto end = what.find("] "); what.starts_with("[json.") && end != std::string::npos) {
      what.erase(0, end + 2);
    }
    return fail(what);
  }
  if (!parsed.is_object()) return fail("invalid type: expected a request object");
  if (!keys.repeated.empty()) return fail("duplicate field `" + keys.repeated + "`");
  const auto token = parsed.find("token");
  if (token == parsed.end()) return fail("missing field `token`");
  const auto command = parsed.find("command");
  if (command == parsed.end()) return fail("missing field `command`");
  if (!token->is_string()) return fail("invalid type: `token` must be a string");
  if (!command->is_string()) return fail("invalid type: `command` must be a string");
  CliRequest request;
  request.token = token->get<std::string>();
  request.command = command->get<std::string>();
  if (const auto args = parsed.find("args"); args != parsed.end()) request.args = *args;
  return request;
}

json answer_cli_line(CliContext& context, std::string_view token, std::string_view line,
                     bool hit_limit, const std::function<bool()>& caller_gone) {
  // Size, then shape, then token: an over-long or unreadable line is answered as such even
  // without a valid token.
  if (hit_limit) return cli_failure("request too large");
  auto request = parse_cli_request(trim_unicode_space(line, false));
  if (!request) return cli_failure("invalid request: " + request.error());
  if (!cli_tokens_equal(request.value().token, token)) return cli_failure("unauthorized");
  return dispatch_cli_command(context, request.value(), caller_gone);
}

CliEndpoint::CliEndpoint(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

CliEndpoint::~CliEndpoint() {
  close();
}

int CliEndpoint::port() const {
  return shared_->port;
}

const std::string& CliEndpoint::token() const {
  return shared_->token;
}

void CliEndpoint::close() {
  std::unique_lock guard(shared_->lock);
  if (!shared_->closed) {
    shared_->closed = true;
    listening_endpoints().fetch_sub(1);
    // Wakes the accept thread, which closes the listener itself so its number is never reused
    // under it.
    (void)::shutdown(shared_->listener, SHUT_RDWR);
  }
  shared_->idle.wait(guard, [this] { return shared_->running == 0; });
}

Outcome<std::unique_ptr<CliEndpoint>> start_cli_endpoint(std::shared_ptr<CliContext> context) {
  // glibc raises its mapping threshold to the size of the largest block freed, so after one
  // 16 MiB line the next ones land in the connection threads' arenas, whose free tops it never
  // hands back: a few hundred hostile lines kept hundreds of megabytes. A fixed threshold
  // (process-wide; it only costs the remapping of blocks this large) keeps them mapped alone.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kTrimAfterBytes));
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return fail(system_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, SOMAXCONN) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(listener);
    return fail(system_error_text(error));
  }
  auto shared = std::make_shared<CliEndpoint::Shared>();
  shared->listener = listener;
  shared->port = ntohs(address.sin_port);
  shared->token = generate_cli_token();
  shared->context = std::move(context);

  auto folder = app_data_dir();
  if (!folder) {
    ::close(listener);
    return fail(folder.error());
  }
  if (auto written = write_cli_endpoint_file(folder.value(), shared->port, shared->token);
      !written) {
    ::close(listener);
    return fail(written.error());
  }
  if (auto started = thread_registry().run("tarno-cli", [shared] { run_cli_accept_loop(shared); });
      !started) {
    ::close(listener);
    return fail(started.error());
  }
  listening_endpoints().fetch_add(1);
  return std::unique_ptr<CliEndpoint>(new CliEndpoint(std::move(shared)));
}

}  // namespace tarno
