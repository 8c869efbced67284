// Latency of one endpoint request on a fresh connection: `status` and a one-row
// `database.select`, one client at a time and 32 at once, beside a floor: a bare loopback server
// that takes one line and answers one line on a thread per connection, as the endpoint does,
// without parsing or commands. Rounds alternate between the three so a noisy machine hits all
// alike; each line reports p50 and p99 as min/median/max over the rounds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli_server/cli_endpoint.h"
#include "storage/database_workers.h"
#include "support/bench_library.h"

namespace tarno {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 7;
constexpr int kRequestsPerRound = 400;
constexpr int kClients = 32;

int listen_loopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("floor listener");
    std::exit(1);
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

// The floor: accept, a thread per connection, read to the line feed, answer, close.
void run_floor(int listener) {
  for (;;) {
    const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::thread([c] {
      std::string line;
      char buf[8192];
      while (line.find('\n') == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
      }
      static const std::string answer = "{\"data\":null,\"ok\":true}\n";
      (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(c);
    }).detach();
  }
}

// One request on a fresh connection; the answer line, empty on a failure.
std::string request(int port, const std::string& line) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
    char buf[8192];
    while (answer.find('\n') == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

struct Target {
  const char* name;
  int port;
  std::string line;
  std::string expect;  // a text the answer must contain
};

std::atomic<long> refused{0};

// Latencies in microseconds of `count` requests from `clients` clients at once. A request the
// endpoint refused for want of a slot (a client's next connection can beat the release of its
// previous one) is counted and sent again, outside the timing.
std::vector<double> measure(const Target& t, int clients, int count) {
  std::vector<std::vector<double>> per(clients);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      for (int i = 0; i < count / clients; ++i) {
        for (;;) {
          const auto began = Clock::now();
          const std::string answer = request(t.port, t.line);
          const auto took = std::chrono::duration<double, std::micro>(Clock::now() - began).count();
          if (answer.find("too many concurrent") != std::string::npos) {
            ++refused;
            continue;
          }
          if (answer.find(t.expect) == std::string::npos) {
            std::fprintf(stderr, "%s: unexpected answer %s\n", t.name, answer.c_str());
            std::exit(1);
          }
          per[c].push_back(took);
          break;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<double> all;
  for (auto& p : per) all.insert(all.end(), p.begin(), p.end());
  std::sort(all.begin(), all.end());
  return all;
}

double percentile(const std::vector<double>& sorted, double p) {
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * sorted.size()))];
}

std::string spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  char out[96];
  std::snprintf(out, sizeof out, "%8.1f %8.1f %8.1f", v.front(), v[v.size() / 2], v.back());
  return out;
}

int run() {
  const auto library = bench::BenchLibrary::open("cli-bench");
  if (!library) return 1;
  send_open(write_worker_sender(*library->workers));
  (void)request_execute(write_worker_sender(*library->workers),
                        "CREATE TABLE bench_one (id INTEGER PRIMARY KEY, body TEXT)", {});
  (void)request_execute(write_worker_sender(*library->workers),
                        "INSERT INTO bench_one (body) VALUES ('one row')", {});
  library->services->secure_store = library->store.get();
  auto endpoint =
      start_cli_endpoint(std::make_shared<CliContext>(CliContext{*library->services, {}}));
  if (!endpoint) {
    std::fprintf(stderr, "%s\n", endpoint.error().c_str());
    return 1;
  }
  int floor_port = 0;
  const int floor_listener = listen_loopback(&floor_port);
  std::thread(run_floor, floor_listener).detach();

  const int port = endpoint.value()->port();
  const std::string& token = endpoint.value()->token();
  auto line = [&](const char* command, nlohmann::json args) {
    return nlohmann::json{{"token", token}, {"command", command}, {"args", std::move(args)}}
               .dump() +
           "\n";
  };
  const Target targets[] = {
      {"floor", floor_port, line("status", nullptr), "\"ok\":true"},
      // The transport alone: a name no command has, answered without any work.
      {"no command", port, line("none", nullptr), "unsupported command"},
      {"status", port, line("status", nullptr), "\"running\":true"},
      {"select 1 row", port, line("database.select", {{"sql", "SELECT id, body FROM bench_one"}}),
       "\"one row\""},
  };
  struct Figures {
    std::vector<double> p50, p99;
  };
  constexpr std::size_t kTargets = std::size(targets);
  Figures single[kTargets], crowd[kTargets];
  for (const auto& t : targets) (void)measure(t, 1, 50);  // warm-up
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t i = 0; i < kTargets; ++i) {
      const auto one = measure(targets[i], 1, kRequestsPerRound);
      single[i].p50.push_back(percentile(one, 0.50));
      single[i].p99.push_back(percentile(one, 0.99));
      const auto many = measure(targets[i], kClients, kRequestsPerRound * 4);
      crowd[i].p50.push_back(percentile(many, 0.50));
      crowd[i].p99.push_back(percentile(many, 0.99));
    }
  }
  std::printf(
      "request latency on a fresh connection, microseconds, min/median/max over %d rounds\n",
      kRounds);
  std::printf("%-14s %-8s %-26s %-26s %s\n", "target", "clients", "p50", "p99", "p50 / floor");
  for (std::size_t i = 0; i < kTargets; ++i) {
    for (const auto& [label, fig, floor] :
         {std::tuple{"1", &single[i], &single[0]}, std::tuple{"32", &crowd[i], &crowd[0]}}) {
      auto p50 = fig->p50;
      auto floor50 = floor->p50;
      std::sort(p50.begin(), p50.end());
      std::sort(floor50.begin(), floor50.end());
      std::printf("%-14s %-8s %s   %s   %.2f\n", targets[i].name, label, spread(fig->p50).c_str(),
                  spread(fig->p99).c_str(), p50[p50.size() / 2] / floor50[floor50.size() / 2]);
    }
  }
  std::printf("requests refused for want of a slot and sent again: %ld\n", refused.load());
  endpoint.value()->close();
  library->close();
  return 0;
}

}  // namespace
}  // namespace tarno

int main() {
  return tarno::run();
}
