// Child processes, Redis, and a scripted device for the relay's tests.
#include "support.h"

#include <hiredis/hiredis.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/base64.h"

// Starts the relay and Redis as child processes and drives the relay over WebSocket and plain
// HTTP, all with blocking calls. A Child supplies the address that a Device or http() connects to;
// the relay reports its own on its first output line, while for Redis the port is picked
// beforehand. A Device opens its connection in the constructor, and join() must then run the
// signed login before the relay answers "ready". Incoming frames all pass through Device::next(),
// which runs the device's own io_context just long enough for one read.
extern char** environ;

namespace tarno::relay::testing {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

Child::Child(const std::vector<std::string>& argv, bool read_address) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> args;
  // These pointers borrow the strings in argv, which outlive the spawn call; the null entry added
  // below ends the list as exec requires.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
    throw std::runtime_error("could not start " + argv[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or the reader would not see end of file once the child
  // exits.
  close(out[1]);
  if (read_address) {
    FILE* f = fdopen(out[0], "r");
    std::array<char, 256> line{};
    if (!fgets(line.data(), line.size(), f)) throw std::runtime_error(argv[0] + " printed nothing");
    address_ = line.data();
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) {
      address_.pop_back();
    }
    // The rest of its output is not read: keep the pipe open but drained by nobody; the relay
    // prints nothing more.
    std::thread([f] {
      std::array<char, 256> rest{};
      while (fgets(rest.data(), rest.size(), f)) {
      }
      fclose(f);
    }).detach();
  } else {
    // Reads and discards, because a child that filled the pipe would block on its next write. The
    // detached thread captures only the descriptor, so it may outlive the Child, and it closes the
    // descriptor itself.
    std::thread([fd = out[0]] {
      std::array<char, 4096> rest{};
      while (read(fd, rest.data(), rest.size()) > 0) {
      }
      close(fd);
    }).detach();
  }
}

// SIGTERM lets the process shut down in its own way; waitpid then blocks until it has exited and
// leaves no zombie.
Child::~Child() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

void Child::kill_hard() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    // Marks the process as reaped, so that neither the destructor nor a second call signals a pid
    // the system may have given to another process.
    pid_ = -1;
  }
}

std::unique_ptr<Child> start_relay(std::vector<std::string> extra) {
  // Port 0 lets the system choose, so the real port is known only from the line the relay prints;
  // hence the true passed to Child.
  std::vector<std::string> argv{TARNO_RELAY_PROGRAM, "--listen", "127.0.0.1:0", "--threads", "2"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return std::make_unique<Child>(argv, true);
}

namespace {

// Binds to port 0, reads back the number the system assigned, and releases the port on return so
// that redis-server can bind it.
std::uint16_t free_port() {
  net::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace

Redis::Redis() {
  auto port = std::to_string(free_port());
  child_ = std::make_unique<Child>(
      std::vector<std::string>{"redis-server", "--port", port, "--bind", "127.0.0.1", "--save", "",
                               "--appendonly", "no", "--protected-mode", "yes"},
      false);
  address_ = "127.0.0.1:" + port;
  // Ready once it answers PING.
  for (int attempt = 0; attempt < 600; ++attempt) {
    redisContext* c = redisConnect("127.0.0.1", std::stoi(port));
    if (c && !c->err) {
      auto* reply = static_cast<redisReply*>(redisCommand(c, "PING"));
      // PING is answered with a status reply; an error reply has another type and leads to another
      // attempt.
      bool ok = reply && reply->type == REDIS_REPLY_STATUS;
      if (reply) freeReplyObject(reply);
      redisFree(c);
      if (ok) return;
    } else if (c) {
      // A failed connect still returns a context holding the error, and it has to be freed too.
      redisFree(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("redis-server did not answer");
}

std::string Identity::sign(const std::string& message) const {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                   reinterpret_cast<const unsigned char*>(private_seed.data()),
                                   private_seed.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so the digest argument stays null and the message is signed in
  // one call.
  EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
  std::array<std::uint8_t, 64> sig{};
  std::size_t len = sig.size();
  EVP_DigestSign(ctx.get(), sig.data(), &len,
                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  return base64_encode(sig);
}

Identity make_identity() {
  std::array<std::uint8_t, 32> seed{};
  RAND_bytes(seed.data(), seed.size());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()),
      EVP_PKEY_free);
  std::array<std::uint8_t, 32> pub{};
  std::size_t len = pub.size();
  EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len);
  // The seed is kept as raw bytes for sign(), while the public key is stored as base64 because it
  // travels in JSON and its first 12 characters form the device id.
  return Identity{std::string(seed.begin(), seed.end()), base64_encode(pub)};
}

Device::Device(const std::string& address, Identity identity, std::string group)
    : ws_(io_), identity_(std::move(identity)), group_(std::move(group)) {
  auto colon = address.rfind(':');
  tcp::resolver resolver(io_);
  auto endpoints = resolver.resolve(address.substr(0, colon), address.substr(colon + 1));
  beast::get_lowest_layer(ws_).connect(endpoints);
  // A message above 32 MiB makes the read fail, which next() reports as an empty result.
  ws_.read_message_max(32 * 1024 * 1024);
  ws_.handshake(address, "/sync");
}

Device::~Device() {
  // Closes the TCP socket without a WebSocket close handshake, so the relay sees the connection
  // simply end. The error is dropped because a destructor must not throw.
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
}

void Device::send_json(const json& message) {
  // The text or binary mode sticks to the stream, so both send methods set it before every write.
  ws_.text(true);
  ws_.write(net::buffer(message.dump()));
}

void Device::send_binary(const std::string& bytes) {
  ws_.binary(true);
  ws_.write(net::buffer(bytes));
}

// Waits for one whole message. An empty result stands for any read error, not only an orderly
// close; running out of patience throws instead.
std::optional<Device::Frame> Device::next(std::chrono::seconds patience) {
  std::optional<beast::error_code> result;
  ws_.async_read(buffer_, [&](beast::error_code ec, std::size_t) { result = ec; });
  // A context that has run out of work stays stopped, and without the restart a later call would
  // return at once.
  io_.restart();
  io_.run_for(patience);
  if (!result) {
    // The pending handler refers to the local result, so the read is cancelled and its handler run
    // to completion before the throw unwinds this frame.
    beast::get_lowest_layer(ws_).socket().cancel();
    io_.restart();
    io_.run();
    throw std::runtime_error("nothing arrived from the relay");
  }
  if (*result) return std::nullopt;
  Frame frame;
  frame.text = ws_.got_text();
  auto text = beast::buffers_to_string(buffer_.data());
  // Empties the buffer, since the next read appends to it and would otherwise return this message
  // again in front of the new one.
  buffer_.consume(buffer_.size());
  if (frame.text) {
    frame.message = json::parse(text);
  } else {
    frame.binary = std::move(text);
  }
  return frame;
}

// Frames skipped here, binary ones included, are lost to later calls, so await messages in the
// order they arrive. Patience applies to each frame, not to the whole wait.
json Device::next_of(const std::string& type, std::chrono::seconds patience) {
  for (;;) {
    auto frame = next(patience);
    if (!frame) throw std::runtime_error("the relay closed the connection awaiting " + type);
    if (frame->text && frame->message.value("t", "") == type) return frame->message;
  }
}

json Device::hello(int version) const {
  return {{"t", "hello"},
          {"protocolVersion", version},
          {"deviceId", identity_.id()},
          {"publicKey", identity_.public_key},
          {"groupTag", group_},
          {"deviceName", "Tarno linux"},
          {"platform", "linux"}};
}

// Call once, before other traffic. The signature covers the fixed prefix followed by the nonce
// from the challenge, so it is valid for this login only.
json Device::join() {
  send_json(hello());
  auto challenge = next_of("challenge");
  send_json({{"t", "auth"},
             {"signature",
              identity_.sign("tarno-relay-auth-v1:" + challenge["nonce"].get<std::string>())}});
  return next_of("ready");
}

std::string Device::envelope(const std::string& id, const std::string& payload) {
  // The length takes a single byte, so an id may have at most 255 bytes. Id "abc" with payload
  // "xy" gives the byte 3, then "abcxy", six bytes in all.
  std::string out(1, static_cast<char>(id.size()));
  return out + id + payload;
}

std::pair<int, std::string> http(const std::string& address, const std::string& method,
                                 const std::string& target, const std::string& body) {
  namespace h = beast::http;
  net::io_context io;
  beast::tcp_stream stream(io);
  auto colon = address.rfind(':');
  tcp::resolver resolver(io);
  stream.connect(resolver.resolve(address.substr(0, colon), address.substr(colon + 1)));
  // The 11 means HTTP/1.1.
  h::request<h::string_body> request(h::string_to_verb(method), target, 11);
  request.set(h::field::host, address);
  if (!body.empty()) {
    request.set(h::field::content_type, "application/json");
    request.body() = body;
  }
  // Sets Content-Length from the body, so it must come after the body is assigned.
  request.prepare_payload();
  h::write(stream, request);
  beast::flat_buffer buffer;
  h::response<h::string_body> response;
  h::read(stream, buffer, response);
  // Error statuses are returned like any other for the test to check; only connection or protocol
  // failures throw.
  return {static_cast<int>(response.result_int()), response.body()};
}

}  // namespace tarno::relay::testing
