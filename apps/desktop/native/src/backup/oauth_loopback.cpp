// The sign-in's loopback listener: a non-blocking socket per pending sign-in in one table, polled
// by the wait; the table's lock covers a lookup and one accept, never a sleep or an answer, so a
// cancel takes effect at the next poll.
#include "backup/oauth_loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "backup/staging.h"
#include "core/utf8.h"

namespace tarno {
namespace {

// Runs the browser's return from the consent page over a plain socket on 127.0.0.1. Starting binds
// a port and stores its descriptor in a table shared by the process; waiting polls that
// descriptor, hands each accepted connection to the request reader, and ends when one carries the
// redirect. Removing the table entry is the only signal a cancel gives, and the wait notices it at
// its next lookup. Success, timeout and a fatal accept error also remove the entry, so a port
// serves one sign-in.
constexpr std::uint64_t kShortestWait = 10;
constexpr std::uint64_t kLongestWait = 900;
constexpr std::size_t kLargestHead = 16'383;
constexpr std::size_t kReadPiece = 4096;

struct LoopbackListeners {
  std::mutex lock;
  std::map<std::uint16_t, int> sockets;
};

LoopbackListeners& listeners() {
  // Allocated once and never destroyed, so a thread still waiting while the process exits does not
  // touch a dead mutex or map.
  static auto* table = new LoopbackListeners();
  return *table;
}

// Under the table's lock.
void forget_locked(LoopbackListeners& table, std::uint16_t port) {
  // Closing and erasing happen together under the lock. Otherwise a wait could accept on a
  // descriptor number that the system has already given to something else.
  if (auto it = table.sockets.find(port); it != table.sockets.end()) {
    ::close(it->second);
    table.sockets.erase(it);
  }
}

std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto cut = text.find(at);
    // With no separator left, the count is npos and the whole remainder becomes the last part.
    // Empty parts are kept: "a&&b" gives three, and empty text gives one.
    parts.push_back(text.substr(0, cut));
    if (cut == std::string_view::npos) return parts;
    text.remove_prefix(cut + 1);
  }
}

}  // namespace

std::string oauth_answer_page(std::string_view message) {
  std::string page =
      "<!doctype html><meta charset=\"utf-8\"><title>Tarno</title><body "
      "style=\"font:16px -apple-system,system-ui,sans-serif;margin:4rem "
      "auto;max-width:28rem;text-align:center\"><p>";
  page += message;
  page += "</p></body>";
  return page;
}

std::string oauth_answer_response(std::string_view status, std::string_view message) {
  const std::string page = oauth_answer_page(message);
  std::string response = "HTTP/1.1 ";
  response += status;
  response += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  // The length counts the bytes of the finished page, so the page has to be built before the
  // headers.
  response += std::to_string(page.size());
  response += "\r\nConnection: close\r\n\r\n";
  response += page;
  return response;
}

Outcome<std::uint16_t> oauth_loopback_start() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("Unable to listen for the sign-in: " + system_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname reads the choice back after the bind.
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return fail("Unable to listen for the sign-in: " + system_text(error));
  }
  socklen_t length = sizeof address;
  const int flags = ::fcntl(fd, F_GETFL);
  // The wait calls accept while holding the table's lock. A blocking listener would keep that lock
  // until a browser came, and a cancel could not get in.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(system_text(error));
  }
  const std::uint16_t port = ntohs(address.sin_port);
  auto& table = listeners();
  std::lock_guard guard(table.lock);
  // emplace does not replace an existing key, so an old entry for this port has to go first or the
  // new descriptor would be lost.
  forget_locked(table, port);
  table.sockets.emplace(port, fd);
  return port;
}

LoopbackWaitSeams real_loopback_seams() {
  return {system_clock(),
          [](std::chrono::milliseconds period) { std::this_thread::sleep_for(period); }};
}

Outcome<std::string> oauth_loopback_wait(std::uint16_t port, std::uint64_t timeout_secs,
                                         const LoopbackWaitSeams& seams) {
  // A request for 5 seconds waits 10, and one for 3600 waits 900.
  const auto seconds = std::clamp(timeout_secs, kShortestWait, kLongestWait);
  const auto deadline = seams.clock.now() + std::chrono::seconds(seconds);
  auto& table = listeners();
  for (;;) {
    int connection = -1;
    int accept_error = 0;
    {
      // The port is looked up again in every round, and the accept runs under the same lock, so a
      // cancel cannot close the descriptor between the two.
      std::lock_guard guard(table.lock);
      const auto it = table.sockets.find(port);
      if (it == table.sockets.end()) return fail(std::string(kSignInCancelled));
      connection = ::accept4(it->second, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) accept_error = errno;
    }
    if (connection >= 0) {
      // Runs without the lock, because reading from a slow browser can block for seconds.
      if (auto query = answer_oauth_redirect(connection)) {
        std::lock_guard guard(table.lock);
        forget_locked(table, port);
        return std::move(*query);
      }
      // Some other request, such as one for an icon, has been answered with 404. The listener
      // stays open for the real redirect.
      continue;
    }
    // An interrupted call or a connection dropped before it was accepted concerns only that
    // attempt, so the loop tries again without resting. Other errors end the sign-in.
    if (accept_error != EAGAIN && accept_error != EWOULDBLOCK && accept_error != EINTR &&
        accept_error != ECONNABORTED) {
      std::lock_guard guard(table.lock);
      forget_locked(table, port);
      return fail("Google sign-in failed: " + system_text(accept_error));
    }
    if (accept_error == EAGAIN || accept_error == EWOULDBLOCK) {
      // The deadline is checked only when no connection is queued, so a redirect that has already
      // arrived is still taken.
      if (seams.clock.now() >= deadline) {
        std::lock_guard guard(table.lock);
        forget_locked(table, port);
        return fail(std::string(kSignInTimedOut));
      }
      seams.rest(kLoopbackPoll);
    }
  }
}

void oauth_loopback_cancel(std::uint16_t port) {
  auto& table = listeners();
  std::lock_guard guard(table.lock);
  forget_locked(table, port);
}

std::optional<std::string> answer_oauth_redirect(int connection) {
  // An accepted socket may inherit the listener's non-blocking mode on some systems; the read
  // limit is what bounds a silent browser.
  if (const int flags = ::fcntl(connection, F_GETFL); flags >= 0) {
    (void)::fcntl(connection, F_SETFL, flags & ~O_NONBLOCK);
  }
  // A recv that gets nothing for five seconds fails, which ends the read loop; whatever arrived by
  // then is parsed.
  timeval limit{};
  limit.tv_sec = 5;
  (void)::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  std::string head;
  char piece[kReadPiece];
  // The whole head is searched each time because the blank line may be split between two reads.
  // The size is tested before a read, so the head can grow to 16,383 + 4,096 = 20,479 bytes.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() <= kLargestHead) {
    const ssize_t got = ::recv(connection, piece, sizeof piece, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    head.append(piece, static_cast<std::size_t>(got));
  }
  const std::string text = utf8_lossy(head);

  std::optional<std::string> query;
  bool denied = false;
  const std::string_view first_line = std::string_view(text).substr(0, text.find("\r\n"));
  std::vector<std::string_view> words;
  // Splits on runs of whitespace: "GET /?code=a HTTP/1.1" gives three words, of which the first
  // two are used.
  for (std::size_t at = 0; at < first_line.size();) {
    const auto begin = first_line.find_first_not_of(" \t\n\r\f\v", at);
    if (begin == std::string_view::npos) break;
    const auto end = first_line.find_first_of(" \t\n\r\f\v", begin);
    words.push_back(first_line.substr(begin, end == std::string_view::npos ? end : end - begin));
    at = end == std::string_view::npos ? first_line.size() : end;
  }
  if (words.size() >= 2 && words[0] == "GET") {
    const auto mark = words[1].find('?');
    const std::string_view asked =
        mark == std::string_view::npos ? std::string_view() : words[1].substr(mark + 1);
    bool redirect = false;
    for (const auto part : split(asked, '&')) {
      // Names are matched at the start of a part, so "xcode=1" does not count. For
      // "/?state=s&code=c" the answer is the whole "state=s&code=c".
      if (part.starts_with("code=")) redirect = true;
      // A refusal is a redirect too: its query goes back to the caller, and only the page shown
      // differs.
      if (part.starts_with("error=")) redirect = denied = true;
    }
    if (redirect) query = std::string(asked);
  }

  const std::string response =
      !query ? oauth_answer_response("404 Not Found", "Not found.")
      : denied
          ? oauth_answer_response("200 OK",
                                  "Google Drive was not connected. You can close this tab and try "
                                  "again in Tarno.")
          : oauth_answer_response("200 OK",
                                  "Tarno is connected to Google Drive. You can close this tab.");
  std::string_view rest = response;
  while (!rest.empty()) {
    // MSG_NOSIGNAL makes a browser that has gone away an ordinary error instead of a SIGPIPE,
    // which would by default end the process. A failed send does not change the query that is
    // returned.
    const ssize_t sent = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  (void)::shutdown(connection, SHUT_WR);
  ::close(connection);
  return query;
}

}  // namespace tarno
