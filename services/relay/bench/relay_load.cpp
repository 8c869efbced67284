// Load generator of the relay: devices in groups of four pass 1 KiB envelopes round their group
// (each received envelope is sent on to the next member), a few in flight per device, for a
// bounded time and count. Prints envelopes per second and the 95th percentile of one-way latency,
// on one node, across two nodes over Redis, and against a bare WebSocket echo server of the same
// library (the floor); then the relay's memory per connected idle device.
//
//   relay_load --relay build/relay [--devices 100,1000] [--seconds 5] [--threads 4]
//              [--in-flight 4]
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "identity.h"

// Measures throughput and latency by running many WebSocket clients in this process against
// servers it starts itself. For each device count, main starts a target and hands its address to
// drive(), which spreads Client objects over single-threaded io_contexts, waits for them to be
// admitted, lets them pass envelopes and turns the counters in Run into Figures. Each Client works
// on its own strand, so its queue and buffer need no lock; Run is what the clients share. Targets
// belong to scoped objects, so one is gone before the next starts. At the end main repeats the
// admission without traffic to weigh memory.
extern char** environ;

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Counts the time stamp and the filler, but not the length byte and the target id in front of
// them.
constexpr std::size_t kPayload = 1024;
// Set from the arguments before any client thread starts and only read afterwards, so it needs no
// atomic.
int in_flight = 4;  // per device; --in-flight
// Ends a fast run early. With one latency kept per 16 envelopes, it also holds the samples to
// about 1.25 million.
constexpr std::uint64_t kMaxEnvelopes = 20'000'000;

// ---- child processes ----

struct Child {
  int pid = -1;
  std::string address;
  // Ends the process and waits for it, so no zombie stays behind and the next target does not
  // compete with it. The check matters: kill() with -1 would signal every process it may reach.
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Starts a program with its standard output on a pipe. With read_address it blocks until the child
// prints a line and takes that line as its address, which is how a relay told to listen on port 0
// makes its real port known. Null means that the pipe or the start failed, or that the output
// ended before any line.
std::unique_ptr<Child> spawn_child(const std::vector<std::string>& argv, bool read_address) {
  int out[2];
  if (pipe(out) != 0) return nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto child = std::make_unique<Child>();
  // Searches PATH for a name without a slash, so redis-server is found by name while build/relay
  // is taken relative to the working directory.
  if (posix_spawnp(&child->pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    return nullptr;
  }
  posix_spawn_file_actions_destroy(&actions);
  // With this copy of the write end still open, fgets would wait for ever on a child that exits
  // without printing.
  close(out[1]);
  if (read_address) {
    FILE* f = fdopen(out[0], "r");
    std::array<char, 256> line{};
    if (!fgets(line.data(), line.size(), f)) return nullptr;
    child->address = line.data();
    while (!child->address.empty() && child->address.back() == '\n') child->address.pop_back();
  }
  return child;
}

std::size_t rss_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // For a line such as "VmRSS:   5120 kB", stoul skips the blanks after the label and stops at
    // the unit, giving 5120. The result is 0 when the process has no such line or is gone.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

// ---- identities ----

struct Identity {
  std::array<std::uint8_t, 32> seed{};
  std::string public_key;
  // The device id is the first 12 of the 44 base64 characters that a 32-byte key makes.
  std::string id() const { return public_key.substr(0, 12); }
  std::string sign(const std::string& text) const {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()),
        EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so no digest is named and the whole text must be signed in a
    // single call.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
    std::array<std::uint8_t, 64> sig{};
    std::size_t len = sig.size();
    EVP_DigestSign(ctx.get(), sig.data(), &len, reinterpret_cast<const unsigned char*>(text.data()),
                   text.size());
    return tarno::base64_encode(sig);
  }
};

Identity make_identity() {
  Identity identity;
  RAND_bytes(identity.seed.data(), identity.seed.size());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, identity.seed.data(), 32),
      EVP_PKEY_free);
  std::array<std::uint8_t, 32> pub{};
  std::size_t len = pub.size();
  EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len);
  identity.public_key = tarno::base64_encode(pub);
  return identity;
}

// ---- the run's shared counters ----

struct Run {
  std::atomic<std::uint64_t> received{0};
  std::atomic<bool> measuring{false};
  std::atomic<bool> stopping{false};
  std::atomic<int> ready{0};
  std::mutex mutex;
  // Pushed to under the mutex, since clients run on several threads. drive() reads it without the
  // lock, but only after joining them.
  std::vector<std::uint32_t> latencies_us;  // sampled
};

// Sender and receiver are in this one process, so a steady clock gives true one-way times with no
// clocks to synchronise.
std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
          .count());
}

// One device: joins (relay) or just opens (echo), then passes envelopes on.
class Client : public std::enable_shared_from_this<Client> {
 public:
  // The strand runs this client's handlers one at a time. Other threads must therefore post to it,
  // as go() and stop() do, rather than touch the queue or the socket.
  Client(net::io_context& io, Run& run, Identity identity, std::string group, bool echo)
      : ws_(net::make_strand(io)),
        run_(run),
        identity_(std::move(identity)),
        group_(std::move(group)),
        echo_(echo) {}

  void set_next(std::string next_id) { next_ = std::move(next_id); }

  void start(const tcp::endpoint& endpoint, const std::string& host) {
    // Each handler holds a shared pointer to the client, which keeps it alive while an operation
    // is pending.
    beast::get_lowest_layer(ws_).async_connect(
        endpoint, [self = shared_from_this(), host](beast::error_code ec) {
          if (ec) return self->fail("connect", ec);
          // Without this, small frames could be held back to be merged, which would show up as
          // latency.
          beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true));
          self->ws_.async_handshake(host, "/sync", [self](beast::error_code ec2) {
            if (ec2) return self->fail("handshake", ec2);
            // The echo server has no admission, so an open connection is ready at once. With a
            // relay, the count waits for the ready message that follows hello, challenge and auth.
            if (self->echo_) {
              ++self->run_.ready;
              self->read();
              return;
            }
            self->write_text(json{
                {"t", "hello"},
                {"protocolVersion", 3},
                {"deviceId", self->identity_.id()},
                {"publicKey", self->identity_.public_key},
                {"groupTag", self->group_},
                {"deviceName", "load"},
                {"platform",
                 "linux"}}.dump());
            self->read();
          });
        });
  }

  // Starts passing envelopes: a few in flight.
  void go() {
    // This is the only place where envelopes are added. From then on each one received causes one
    // to be sent, so a full group of four with the default setting keeps 16 going round.
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      for (int i = 0; i < in_flight; ++i) self->send_envelope();
    });
  }

  void stop() {
    // Closing makes the pending read end with an error. Callers set run_.stopping first, so that
    // fail() keeps quiet about it.
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
  }

 private:
  void fail(const char* what, beast::error_code ec) {
    if (!run_.stopping) std::cerr << "relay_load: " << what << ": " << ec.message() << "\n";
  }

  void write_text(std::string text) {
    queue_.push_back({std::make_shared<std::string>(std::move(text)), true});
    if (!writing_) write_next();
  }

  void send_envelope() {
    // Breaks the chain of one sent for each received once the run is ending.
    if (run_.stopping) return;
    auto frame = std::make_shared<std::string>();
    const std::string& target = echo_ ? identity_.id() : next_;
    frame->reserve(1 + target.size() + kPayload);
    // The frame is a length byte, the target id, then the payload. A 12-character id gives 1 + 12
    // + 1024 = 1037 bytes.
    frame->push_back(static_cast<char>(target.size()));
    frame->append(target);
    auto stamp = now_ns();
    // Stored in the machine's own byte order, which suffices because this same process reads it
    // back.
    frame->append(reinterpret_cast<const char*>(&stamp), sizeof stamp);
    frame->resize(1 + target.size() + kPayload, 'x');
    queue_.push_back({frame, false});
    if (!writing_) write_next();
  }

  void write_next() {
    if (queue_.empty()) {
      writing_ = false;
      return;
    }
    writing_ = true;
    // The stream keeps its last message type, so the type is set before every write, as text and
    // binary frames share the queue.
    ws_.text(queue_.front().second);
    // A WebSocket stream allows one write at a time. The frame stays at the front until its write
    // completes, and the shared pointer keeps its bytes in place if the vector grows meanwhile.
    ws_.async_write(net::buffer(*queue_.front().first),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      self->queue_.erase(self->queue_.begin());
                      if (ec) {
                        self->writing_ = false;
                        return self->fail("write", ec);
                      }
                      self->write_next();
                    });
  }

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->fail("read", ec);
      self->on_frame();
      self->read();
    });
  }

  void on_frame() {
    auto data = beast::buffers_to_string(buffer_.data());
    // The next read appends to whatever is left in the buffer, so the frame is copied out and the
    // buffer emptied first.
    buffer_.consume(buffer_.size());
    // Text frames carry the admission dialogue and end here; binary frames are envelopes.
    if (ws_.got_text()) {
      auto message = json::parse(data, nullptr, false);
      auto type = message.value("t", "");
      if (type == "challenge") {
        // The signature covers the relay's label followed directly by the nonce from the
        // challenge, and must come from the key announced in hello.
        write_text(json{{"t", "auth"},
                        {"signature", identity_.sign(std::string(tarno::relay::kRelayAuthLabel) +
                                                     message.value("nonce", ""))}}
                       .dump());
      } else if (type == "ready") {
        ++run_.ready;
      }
      return;
    }
    // The id's length is read from the frame: for 12 characters the stamp starts at offset 13, and
    // the frame must hold at least 21 bytes.
    auto n = static_cast<std::uint8_t>(data[0]);
    std::uint64_t stamp = 0;
    if (data.size() >= 1u + n + sizeof stamp)
      std::memcpy(&stamp, data.data() + 1 + n, sizeof stamp);
    if (run_.measuring) {
      auto count = ++run_.received;
      // One latency in 16 is kept, so the threads seldom meet at the mutex.
      if (count % 16 == 0) {
        std::lock_guard lock(run_.mutex);
        run_.latencies_us.push_back(static_cast<std::uint32_t>((now_ns() - stamp) / 1000));
      }
    }
    // Runs outside the measured period too, since the warm-up needs the same traffic.
    send_envelope();
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  Run& run_;
  Identity identity_;
  std::string group_;
  std::string next_;
  bool echo_;
  // Frames waiting to go out, with true for text. While writing_ is set, the front one is being
  // sent.
  std::vector<std::pair<std::shared_ptr<std::string>, bool>> queue_;
  bool writing_ = false;
};

tcp::endpoint endpoint_of(const std::string& address) {
  auto colon = address.rfind(':');
  return {net::ip::make_address(address.substr(0, colon)),
          static_cast<unsigned short>(std::stoi(address.substr(colon + 1)))};
}

struct Figures {
  double per_second = 0;
  double p95_ms = 0;
};

// Runs the devices against the addresses (device k on addresses[k % size]) for `seconds`.
Figures drive(const std::vector<std::string>& addresses, int devices, double seconds, bool echo,
              int threads) {
  // Declared first because the clients keep a reference to it, so it must be destroyed after them.
  Run run;
  std::vector<std::unique_ptr<net::io_context>> ios;
  for (int i = 0; i < threads; ++i) ios.push_back(std::make_unique<net::io_context>(1));
  std::vector<std::shared_ptr<Client>> clients;
  std::vector<Identity> identities;
  // All identities are made before any client, since a client needs the id of a neighbour that
  // comes later.
  for (int i = 0; i < devices; ++i) identities.push_back(make_identity());
  for (int i = 0; i < devices; ++i) {
    auto group = "load-group-" + std::to_string(i / 4);
    clients.push_back(std::make_shared<Client>(*ios[i % threads], run, identities[i], group, echo));
    // Links each group into a ring. Device 5 has first 4 and passes to 4 + 2 % 4 = 6, while device
    // 7 passes to 4 + 4 % 4 = 4. A short last group closes on itself: with 10 devices, 9 passes
    // back to 8.
    int first = i / 4 * 4;
    int size = std::min(4, devices - first);
    clients.back()->set_next(identities[first + (i - first + 1) % size].id());
  }
  std::vector<std::thread> workers;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
  // Keeps run() from returning in a thread that starts before its context has been given any work.
  for (auto& io : ios) guards.push_back(net::make_work_guard(*io));
  for (auto& io : ios) workers.emplace_back([&io] { io->run(); });
  for (int i = 0; i < devices; ++i) {
    // With two nodes, even devices go to one and odd ones to the other, so every hop in a full
    // group of four crosses between them.
    clients[i]->start(endpoint_of(addresses[i % addresses.size()]), "127.0.0.1");
  }
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (run.ready < devices && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // After 60 seconds the run goes on with the devices it has, and this notice marks its figures as
  // coming from fewer.
  if (run.ready < devices) std::cerr << "relay_load: only " << run.ready << " devices ready\n";
  // Presence settles before the clock starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(echo ? 100 : 1500));
  for (auto& c : clients) c->go();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // warm-up
  run.measuring = true;
  auto start = Clock::now();
  auto end = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < end && run.received < kMaxEnvelopes) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run.measuring = false;
  // Taken from the clock rather than from `seconds`, because the loop overshoots by a sleep step
  // or ends early on the count.
  auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  auto count = run.received.load();
  run.stopping = true;
  for (auto& c : clients) c->stop();
  guards.clear();
  for (auto& io : ios) io->stop();
  for (auto& w : workers) w.join();
  Figures figures;
  figures.per_second = count / elapsed;
  auto& l = run.latencies_us;
  if (!l.empty()) {
    // Puts only the wanted element in its sorted place, which is cheaper than a full sort. With
    // 200 samples that is index 190; the index stays below the size for any non-empty list.
    std::nth_element(l.begin(), l.begin() + l.size() * 95 / 100, l.end());
    figures.p95_ms = l[l.size() * 95 / 100] / 1000.0;
  }
  return figures;
}

// ---- the bare echo server: the same library, no relay logic ----

class EchoSession : public std::enable_shared_from_this<EchoSession> {
 public:
  explicit EchoSession(tcp::socket socket) : ws_(std::move(socket)) {}
  void run() {
    ws_.async_accept([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->read();
    });
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      // Replies are binary whatever came in, so the client treats them as envelopes.
      self->ws_.binary(true);
      self->ws_.async_write(self->buffer_.data(), [self](beast::error_code ec2, std::size_t) {
        // The reply is sent straight from the read buffer, which may be emptied only once the
        // write has completed.
        self->buffer_.consume(self->buffer_.size());
        if (!ec2) self->read();
      });
    });
  }
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
};

// Uses one thread per context, as drive() does, and deals connections out in turn: with four
// threads, the fifth goes to the first context again.
class EchoServer {
 public:
  explicit EchoServer(int threads) {
    for (int i = 0; i < threads; ++i) ios_.push_back(std::make_unique<net::io_context>(1));
    acceptor_ = std::make_unique<tcp::acceptor>(
        *ios_[0], tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    accept();
    for (auto& io : ios_) {
      threads_.emplace_back([io = io.get()] {
        auto guard = net::make_work_guard(*io);
        io->run();
      });
    }
  }
  // The threads must be joined before the members go, because the accept handler uses this object.
  ~EchoServer() {
    for (auto& io : ios_) io->stop();
    for (auto& t : threads_) t.join();
  }
  std::string address() const {
    return "127.0.0.1:" + std::to_string(acceptor_->local_endpoint().port());
  }

 private:
  void accept() {
    // next_ needs no lock: the first call comes before the threads start, and later ones run on
    // the acceptor's context, which has one thread.
    auto& io = *ios_[next_++ % ios_.size()];
    acceptor_->async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket s) {
      if (ec) return;
      s.set_option(tcp::no_delay(true));
      std::make_shared<EchoSession>(std::move(s))->run();
      accept();
    });
  }
  std::vector<std::unique_ptr<net::io_context>> ios_;
  std::vector<std::thread> threads_;
  std::unique_ptr<tcp::acceptor> acceptor_;
  std::size_t next_ = 0;
};

// Port 0 lets the system choose. The acceptor closes on return, which frees the number for
// redis-server to bind.
std::uint16_t free_port() {
  net::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

void print(const std::string& name, int devices, const Figures& f) {
  std::printf("%-28s devices %5d  envelopes/s %10.0f  p95 %7.2f ms\n", name.c_str(), devices,
              f.per_second, f.p95_ms);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string relay = "build/relay";
  std::vector<int> sizes{100, 1000};
  double seconds = 5;
  int threads = 4;
  // Arguments are read as name and value pairs; a last name without a value and unknown names are
  // passed over.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    std::string value = argv[i + 1];
    if (arg == "--relay") {
      relay = value;
    } else if (arg == "--devices") {
      sizes.clear();
      std::stringstream list(value);
      std::string item;
      while (std::getline(list, item, ',')) sizes.push_back(std::stoi(item));
    } else if (arg == "--seconds") {
      seconds = std::stod(value);
    } else if (arg == "--in-flight") {
      in_flight = std::stoi(value);
    } else if (arg == "--threads") {
      threads = std::stoi(value);
    }
  }
  // Writing to a closed connection then returns an error instead of ending the whole program.
  signal(SIGPIPE, SIG_IGN);
  auto t = std::to_string(threads);

  for (int devices : sizes) {
    {
      EchoServer echo(threads);
      print("echo floor (same library)", devices,
            drive({echo.address()}, devices, seconds, true, threads));
    }
    {
      auto node = spawn_child({relay, "--listen", "127.0.0.1:0", "--threads", t}, true);
      if (!node) return 1;
      print("relay, one node", devices, drive({node->address}, devices, seconds, false, threads));
    }
    {
      auto port = std::to_string(free_port());
      auto redis = spawn_child({"redis-server", "--port", port, "--bind", "127.0.0.1", "--save", "",
                                "--appendonly", "no"},
                               false);
      // The port is known beforehand, so no line is read from Redis; the pause gives it time to
      // listen before the relays connect.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // Declared after redis, so both relays are stopped before the server they depend on.
      auto one = spawn_child(
          {relay, "--listen", "127.0.0.1:0", "--threads", t, "--redis", "127.0.0.1:" + port}, true);
      auto two = spawn_child(
          {relay, "--listen", "127.0.0.1:0", "--threads", t, "--redis", "127.0.0.1:" + port}, true);
      if (!one || !two) return 1;
      print("relay, two nodes over Redis", devices,
            drive({one->address, two->address}, devices, seconds, false, threads));
    }
  }

  // Memory: idle devices admitted, the relay's resident size before and after.
  int idle = sizes.empty() ? 1000 : *std::max_element(sizes.begin(), sizes.end());
  // A fresh relay, so that memory left from the load runs does not enter the baseline.
  auto node = spawn_child({relay, "--listen", "127.0.0.1:0", "--threads", t}, true);
  if (!node) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto before = rss_kib(node->pid);
  {
    Run run;
    net::io_context io;
    std::vector<std::shared_ptr<Client>> clients;
    for (int i = 0; i < idle; ++i) {
      clients.push_back(std::make_shared<Client>(io, run, make_identity(),
                                                 "idle-" + std::to_string(i / 4), false));
      clients.back()->start(endpoint_of(node->address), "127.0.0.1");
    }
    // The connects are already under way, so the context has work and does not return at once.
    // go() is not called, so the devices stay idle once admitted.
    std::thread worker([&io] { io.run_for(std::chrono::seconds(60)); });
    while (run.ready < idle) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto after = rss_kib(node->pid);
    // Growth is shared out over the devices: from 10000 to 30000 KiB with 1000 of them is 20.0 KiB
    // each.
    std::printf("relay memory: %d idle devices, %.1f KiB each (RSS %zu KiB -> %zu KiB)\n", idle,
                static_cast<double>(after - before) / idle, before, after);
    run.stopping = true;
    for (auto& c : clients) c->stop();
    io.stop();
    worker.join();
  }
  return 0;
}
