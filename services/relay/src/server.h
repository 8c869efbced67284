// The relay's listener: HTTP (the pairing mailbox) and the WebSocket at "/sync", plain or over TLS,
// on one io_context per processor.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hub.h"
#include "mailbox.h"

namespace tarno::relay {

// Ours: no text message of the protocol comes near it.
inline constexpr std::size_t kMaxTextFrame = 64 * 1024;
// The local network's frame bound, plus room for the envelope's id.
inline constexpr std::size_t kMaxEnvelope = 16 * 1024 * 1024 + 256;
// A reader this far behind is closed rather than buffered without end.
inline constexpr std::size_t kMaxBacklog = 32 * 1024 * 1024;
inline constexpr std::chrono::seconds kHandshakeStep{10};

struct ServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  bool ping = true;
  std::string tls_cert;
  std::string tls_key;
  std::string redis;     // host:port; empty for a single node
  unsigned threads = 0;  // 0: one per processor
};

class RedisBackplane;

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();

  // Binds and starts the threads; the address it listens on, or an error sentence.
  std::string start(std::string& error);
  // Blocks until stop().
  void wait();
  void stop();

  Hub& hub() { return *hub_; }
  Mailbox& mailbox() { return *mailbox_; }
  bool tls() const { return ssl_.has_value(); }
  boost::asio::ssl::context& ssl() { return *ssl_; }

 private:
  void accept();

  ServerOptions options_;
  std::vector<std::unique_ptr<boost::asio::io_context>> shards_;
  std::vector<std::thread> threads_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::optional<boost::asio::ssl::context> ssl_;
  std::unique_ptr<Hub> hub_;
  std::unique_ptr<Mailbox> mailbox_;
  std::unique_ptr<RedisBackplane> backplane_;
  std::size_t next_shard_ = 0;
};

}  // namespace tarno::relay
