// Helpers of the relay's tests: the real relay program and Redis started as child processes, and a
// device that speaks the relay protocol over Beast's WebSocket client.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tarno::relay::testing {

// A child process whose first line of output is its address.
class Child {
 public:
  Child(const std::vector<std::string>& argv, bool read_address);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  const std::string& address() const { return address_; }
  void kill_hard();

 private:
  int pid_ = -1;
  std::string address_;
};

// The relay program on a free loopback port.
std::unique_ptr<Child> start_relay(std::vector<std::string> extra = {});

// A Redis server on a free loopback port, without persistence; its address once it answers.
class Redis {
 public:
  Redis();
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  std::unique_ptr<Child> child_;
};

struct Identity {
  std::string private_seed;  // raw 32 bytes
  std::string public_key;    // base64
  std::string id() const { return public_key.substr(0, 12); }
  // Ed25519 over the bytes, base64.
  std::string sign(const std::string& message) const;
};
Identity make_identity();

using json = nlohmann::json;

// Long enough for a loaded machine; the tests wait for what the relay sends, never for time.
inline constexpr std::chrono::seconds kPatience{60};

class Device {
 public:
  Device(const std::string& address, Identity identity, std::string group);
  ~Device();

  const Identity& identity() const { return identity_; }
  std::string id() const { return identity_.id(); }

  void send_json(const json& message);
  void send_binary(const std::string& bytes);
  // The next frame: text (parsed) or binary (raw in `binary`); nothing when the connection closed.
  struct Frame {
    bool text = false;
    json message;
    std::string binary;
  };
  std::optional<Frame> next(std::chrono::seconds patience = kPatience);
  // The next text message of type t, skipping others; fails the test when the connection ends.
  json next_of(const std::string& type, std::chrono::seconds patience = kPatience);

  json hello(int version = 3) const;
  // hello, challenge, auth; answers the "ready" message.
  json join();
  // An envelope as the relay expects it: the id's length, the id, the payload.
  static std::string envelope(const std::string& id, const std::string& payload);

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
  Identity identity_;
  std::string group_;
};

// One HTTP exchange: the status and the body.
std::pair<int, std::string> http(const std::string& address, const std::string& method,
                                 const std::string& target, const std::string& body = {});

}  // namespace tarno::relay::testing
