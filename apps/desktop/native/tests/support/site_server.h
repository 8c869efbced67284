// A small web site of the test's own on loopback: each request goes to the test's handler, which
// answers with a status line, headers and a body, or stalls until the server stops. Every request
// is recorded (path and headers), so a test can also prove that nothing arrived.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarno::testing {

// Runs a small HTTP/1.1 server on a loopback port and lets the test's handler decide each answer.
// The constructor binds and listens before it starts the accept thread, so port() and origin() are
// ready when it returns. Each connection carries one request and gets a worker thread, which reads
// the head, records the request, calls the handler and sends its reply. One mutex covers the stop
// flag, the recorded requests and additions to the worker list. The destructor sets the flag,
// wakes stalled workers and joins the threads.
struct SiteReply {
  std::string status = "200 OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool stall = false;  // say nothing until the server stops
  // Leaves out Content-Length, so only the closing of the connection tells the client where the
  // body ends.
  bool omit_length = false;
};

struct SiteRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names lower-cased
};

class SiteServer {
 public:
  using Handler = std::function<SiteReply(const SiteRequest&)>;

  // Throws when the socket or the bind fails, closing the listener by hand because the destructor
  // does not run after a throwing constructor. The handler runs on worker threads, several at once
  // when requests overlap, so state it shares needs its own locking.
  explicit SiteServer(Handler handler, bool ipv6 = false) : handler_(std::move(handler)) {
    listener_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket");
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (ipv6) {
      // The port stays zero here and in the IPv4 branch, which lets the kernel pick a free one.
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_addr = in6addr_loopback;
      if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(listener_);
        throw std::runtime_error("bind ::1");
      }
    } else {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(listener_);
        throw std::runtime_error("bind 127.0.0.1");
      }
    }
    ::listen(listener_, 64);
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &size);
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    origin_ = ipv6 ? "http://[::1]:" + std::to_string(port_)
                   : "http://127.0.0.1:" + std::to_string(port_);
    // Started in the body, once the members declared after acceptor_, such as mutex_ and
    // stopping_, exist for the loop to use.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~SiteServer() {
    {
      // Changed under the mutex so that a worker about to wait cannot miss the wake-up between
      // testing the flag and sleeping.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stopped_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    // The acceptor is joined first: after that nothing adds to workers_, so the loop below can
    // walk it without the lock.
    acceptor_.join();
    for (auto& worker : workers_) worker.join();
    ::close(listener_);
  }
  SiteServer(const SiteServer&) = delete;
  SiteServer& operator=(const SiteServer&) = delete;

  int port() const { return port_; }
  const std::string& origin() const { return origin_; }
  std::vector<SiteRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Connections accepted, whether or not a request was read from them.
  int connections() const { return connections_.load(); }

 private:
  void accept_loop() {
    while (true) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // The destructor's shutdown of the listener makes accept4 fail, which ends the loop.
      if (client < 0) return;
      ++connections_;
      std::lock_guard lock(mutex_);
      // A connection that arrives while the server stops is closed here instead of getting a
      // worker.
      if (stopping_) {
        ::close(client);
        return;
      }
      workers_.emplace_back([this, client] { serve(client); });
    }
  }

  // Reads until the blank line that ends the headers; `head` may also hold the first bytes of a
  // body. Answers false when the client closes, on an error, or past 64 KiB.
  static bool read_request(int client, std::string& head) {
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const auto n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      head.append(buffer, static_cast<std::size_t>(n));
      if (head.size() > 65536) return false;
    }
    return true;
  }

  void serve(int client) {
    std::string head;
    if (!read_request(client, head)) {
      ::close(client);
      return;
    }
    SiteRequest request;
    const auto line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const auto space1 = first.find(' ');
    const auto space2 = first.find(' ', space1 + 1);
    request.method = first.substr(0, space1);
    // For "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so four characters from 4 give "/a?b":
    // the query stays in the path.
    request.path = first.substr(space1 + 1, space2 - space1 - 1);
    std::size_t at = line_end + 2;
    while (at < head.size()) {
      const auto end = head.find("\r\n", at);
      if (end == std::string::npos || end == at) break;
      const std::string line = head.substr(at, end - at);
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // A header sent twice keeps its last value.
        request.headers[name] = value;
      }
      at = end + 2;
    }
    {
      // Recorded before the handler runs, so stalled requests count too; the lock is released
      // first, so a handler may call requests().
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    const SiteReply reply = handler_(request);
    if (reply.stall) {
      std::unique_lock lock(mutex_);
      // The wait gives up the mutex, so other connections are still served meanwhile.
      stopped_.wait(lock, [this] { return stopping_; });
      ::close(client);
      return;
    }
    std::string out = "HTTP/1.1 " + reply.status + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    if (!reply.omit_length) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    out += "\r\n" + reply.body;
    std::size_t sent = 0;
    while (sent < out.size()) {
      // MSG_NOSIGNAL turns a vanished client into an error here instead of a SIGPIPE that would
      // end the test program.
      const auto n = ::send(client, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(client, SHUT_WR);
    // Drain until the client closes, so it never sees a reset before it read everything.
    char sink[1024];
    pollfd wait{client, POLLIN, 0};
    while (::poll(&wait, 1, 2000) > 0 && ::recv(client, sink, sizeof sink, 0) > 0) {
    }
    ::close(client);
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::string origin_;
  std::thread acceptor_;
  // Finished threads stay here until the destructor joins them.
  std::vector<std::thread> workers_;
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::vector<SiteRequest> requests_;
  std::atomic<int> connections_{0};
};

}  // namespace tarno::testing
