// The relay's connections: an HTTP session answers the mailbox and hands an upgrade at "/sync" to a
// WebSocket session, which runs the device's hello, challenge and auth and then carries its frames.
#include "server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

#include <deque>
#include <iostream>

#include "identity.h"
#include "redis_backplane.h"

namespace tarno::relay {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using json = nlohmann::json;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// Accepts connections, spreads them over the shards and serves each on its shard's io_context,
// which one thread runs. An HTTP session answers one request at a time and either reads the next
// or gives its stream to a WebSocket session. That session moves through its states from hello to
// ready, then passes binary frames to the hub, which reaches other sessions through the Peer
// methods. Those mostly post to the session's executor, so its state and queue need no lock.
// Server::start() builds shards, hub and mailbox before it accepts, and stop() ends the backplane
// before the shards.
constexpr std::size_t kMaxHttpBody = 256 * 1024;
constexpr std::size_t kMaxNameBytes = 256;
// Also keeps the group's length within the single byte that RedisBackplane::forward() writes for
// it.
constexpr std::size_t kMaxGroupTag = 64;

// Shared, so that the text stays alive in the queue until its asynchronous write is done.
std::shared_ptr<const std::string> shared_text(const json& value) {
  return std::make_shared<const std::string>(value.dump());
}

// A missing field and one that is not a string both come back empty, so callers need one check and
// no exception handling.
std::string text_field(const json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Each pending handler holds a shared pointer to the session, which therefore lives until its last
// read, write or timer has finished. One read and one write are under way at most, as a Beast
// stream requires.
template <class Stream>
class WsSession final : public Peer, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(Stream&& stream, Server& server, std::size_t shard)
      : ws_(std::move(stream)), timer_(ws_.get_executor()), server_(server), shard_(shard) {}

  void run(http::request<http::string_body> request) {
    // The HTTP session left a 30 s deadline on this stream, which would cut the WebSocket off; the
    // timeouts set below take its place.
    beast::get_lowest_layer(ws_).expires_never();
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = std::chrono::seconds(60);
    // With pings on, a quiet but living peer answers and stays connected, while one that has gone
    // silent runs into the 60 s limit and its read fails.
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.read_message_max(kMaxEnvelope);
    ws_.auto_fragment(false);
    ws_.async_accept(request, [self = this->shared_from_this()](beast::error_code ec) {
      if (ec) return;
      // The first step limit covers the wait for the hello.
      self->arm_step();
      self->read();
    });
  }

  void send_text(std::shared_ptr<const std::string> text) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), text = std::move(text)] {
      self->enqueue(Out{text, true, false});
    });
  }
  void send_binary(std::shared_ptr<const std::string> frame) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), frame = std::move(frame)] {
      self->enqueue(Out{frame, false, false});
    });
  }
  // Enqueues without posting, so it must be called on the thread of this session's shard;
  // elsewhere it would race with the queue.
  void send_binary_here(std::shared_ptr<const std::string> frame) override {
    enqueue(Out{std::move(frame), false, false});
  }
  std::size_t shard() const override { return shard_; }
  void admit(std::size_t device_count) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), device_count] {
      // The session may have begun to close while the hub was handling the join.
      if (self->state_ != State::Joining) return;
      self->state_ = State::Ready;
      self->admitted_ = true;
      auto features = json::array();
      if (self->server_.hub().ping()) features.push_back("ping");
      self->enqueue(
          Out{shared_text({{"t", "ready"}, {"features", features}, {"deviceCount", device_count}}),
              true, false});
    });
  }
  // The code is copied because the view may end before the posted handler runs.
  void refuse(std::string_view code) override {
    net::post(ws_.get_executor(),
              [self = this->shared_from_this(), code = std::string(code)] { self->fail(code); });
  }
  // admitted_ is cleared first because finish() calls closed(), which would otherwise ask the hub
  // to leave.
  void replaced() override {
    net::post(ws_.get_executor(), [self = this->shared_from_this()] {
      self->admitted_ = false;  // the hub has forgotten this connection already
      self->finish(websocket::close_code::policy_error);
    });
  }

 private:
  // A session goes from AwaitHello through AwaitAuth and Joining to Ready, and can enter Closing
  // from each of them.
  enum class State { AwaitHello, AwaitAuth, Joining, Ready, Closing };
  // A close entry has no data; its place in the queue makes the close follow everything queued
  // before it.
  struct Out {
    std::shared_ptr<const std::string> data;
    bool text;
    bool close;
  };

  // Remembers the state it was armed in. If the hello arrives just as the timer runs out, the
  // handler finds AwaitAuth instead of AwaitHello and leaves the session alone. Arming again
  // cancels the earlier wait.
  void arm_step() {
    timer_.expires_after(kHandshakeStep);
    timer_.async_wait([self = this->shared_from_this(), state = state_](beast::error_code ec) {
      if (!ec && self->state_ == state) self->abort();
    });
  }

  void read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_read(ec);
    });
  }

  void on_read(beast::error_code ec) {
    if (ec) return closed();
    if (state_ == State::Closing) return closed();
    if (ws_.got_text()) {
      // The stream's own limit is kMaxEnvelope, for binary frames; text has this separate one,
      // applied before parsing.
      if (buffer_.size() > kMaxTextFrame) {
        buffer_.consume(buffer_.size());
        return finish(websocket::close_code::too_big);
      }
      auto data = buffer_.data();
      std::string_view text(static_cast<const char*>(data.data()), data.size());
      auto message = json::parse(text, nullptr, false);
      buffer_.consume(buffer_.size());
      if (message.is_object()) on_text(message);
    } else {
      auto data = buffer_.data();
      // The frame is a view into buffer_, so the buffer may be consumed only after on_binary() has
      // returned.
      on_binary(std::string_view(static_cast<const char*>(data.data()), data.size()));
      buffer_.consume(buffer_.size());
    }
    // Reading resumes only after the message has been handled, so messages are taken strictly in
    // order.
    if (state_ != State::Closing) read();
  }

  // A message that does not belong to the current state is ignored and the connection stays open;
  // a repeated hello, for example, changes nothing.
  void on_text(const json& message) {
    auto type = text_field(message, "t");
    switch (state_) {
      case State::AwaitHello:
        if (type == "hello") on_hello(message);
        return;
      case State::AwaitAuth:
        if (type == "auth") on_auth(message);
        return;
      case State::Ready:
        if (type == "ping") {
          enqueue(Out{shared_text({{"t", "pong"}}), true, false});
        } else if (type == "unpair") {
          if (text_field(message, "deviceId") != device_.id) return;
          // The session leaves the hub here and clears admitted_, so that closed(), called by
          // finish(), does not leave a second time. The "unpaired" answer is queued before the
          // close and goes out first.
          server_.hub().leave(this, device_);
          admitted_ = false;
          enqueue(Out{shared_text({{"t", "unpaired"}, {"deviceId", device_.id}}), true, false});
          finish(websocket::close_code::normal);
        }
        return;
      default:
        return;
    }
  }

  void on_hello(const json& message) {
    auto version = message.find("protocolVersion");
    // Only the JSON integer 3 passes; "3" and 3.0 are refused like a missing version.
    if (version == message.end() || !version->is_number_integer() || *version != 3) {
      return fail("upgrade-required");
    }
    device_.id = text_field(message, "deviceId");
    device_.public_key = text_field(message, "publicKey");
    device_.group = text_field(message, "groupTag");
    device_.name = text_field(message, "deviceName");
    device_.platform = text_field(message, "platform");
    // Ties the id to the public key; on_auth() then asks for proof of that key, so together they
    // establish the id that on_binary() puts on outgoing frames.
    if (!device_id_matches(device_.id, device_.public_key)) return fail("auth-failed");
    if (device_.group.empty() || device_.group.size() > kMaxGroupTag ||
        device_.name.size() > kMaxNameBytes || device_.platform.size() > kMaxNameBytes) {
      return fail("bad-hello");
    }
    nonce_ = make_nonce();
    if (nonce_.empty()) return abort();
    // Set before arm_step(), which captures the state: in the other order the timer would watch
    // for AwaitHello and never end a missing auth.
    state_ = State::AwaitAuth;
    arm_step();
    enqueue(Out{shared_text({{"t", "challenge"}, {"nonce", nonce_}}), true, false});
  }

  // Checks the signature against the nonce of this connection. From here the hub decides, and its
  // answer comes back through admit() or refuse().
  void on_auth(const json& message) {
    if (!verify_auth(device_.public_key, nonce_, text_field(message, "signature"))) {
      return fail("auth-failed");
    }
    state_ = State::Joining;
    timer_.cancel();
    server_.hub().join(this->shared_from_this(), device_);
  }

  // An incoming frame is a length byte, the target's id and the payload; the outgoing one carries
  // the sender's id in the target's place. From device "c1", the frame 2, "ab", "xyz" goes to "ab"
  // as 2, "c1", "xyz". The sender's id comes from device_, never from the frame.
  void on_binary(std::string_view frame) {
    if (state_ != State::Ready) {
      // Before the auth a binary frame ends the connection; while the join is pending it is only
      // dropped.
      if (state_ != State::Joining) finish(websocket::close_code::policy_error);
      return;
    }
    if (frame.empty()) return;
    auto n = static_cast<std::uint8_t>(frame[0]);
    // A length of 0, or one that reaches past the end, such as 5 in a frame of 4 bytes, drops the
    // frame.
    if (n == 0 || frame.size() < 1u + n) return;
    auto target = frame.substr(1, n);
    auto payload = frame.substr(1 + n);
    auto out = std::make_shared<std::string>();
    out->reserve(1 + device_.id.size() + payload.size());
    out->push_back(static_cast<char>(device_.id.size()));
    out->append(device_.id);
    out->append(payload);
    server_.hub().forward(shard_, device_.group, target, std::move(out));
  }

  void fail(const std::string& code) {
    enqueue(Out{shared_text({{"t", "error"}, {"code", code}}), true, false});
    finish(websocket::close_code::policy_error);
  }

  // Closes after whatever is queued has gone out.
  void finish(websocket::close_code code) {
    if (state_ == State::Closing) return;
    state_ = State::Closing;
    timer_.cancel();
    close_code_ = code;
    // Leaves the hub at once, rather than after the remaining queue has been written.
    closed();
    enqueue(Out{nullptr, false, true});
  }

  // Ends at once, without a closing handshake.
  void abort() {
    state_ = State::Closing;
    timer_.cancel();
    queue_.clear();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
    closed();
  }

  // Called from several ends of a session; admitted_ makes sure that the hub is told once, and
  // only about a session it had admitted.
  void closed() {
    if (admitted_) {
      admitted_ = false;
      server_.hub().leave(this, device_);
    }
  }

  void enqueue(Out out) {
    if (aborted_) return;
    // Nothing may follow the close entry; texts queued before it still go out.
    if (state_ == State::Closing && !out.close && close_queued_) return;
    if (out.close) close_queued_ = true;
    if (out.data) backlog_ += out.data->size();
    // backlog_ counts the bytes queued and not yet written, including the write in progress. A
    // peer that reads too slowly is cut off here instead of filling memory.
    if (backlog_ > kMaxBacklog) {
      aborted_ = true;
      return abort();
    }
    queue_.push_back(std::move(out));
    if (!writing_) write_next();
  }

  // The front entry stays in the queue while it is written, because the write refers to its data;
  // the completion handler removes it and calls this again. writing_ keeps enqueue() from starting
  // a second write meanwhile.
  void write_next() {
    if (queue_.empty()) {
      writing_ = false;
      return;
    }
    writing_ = true;
    auto& next = queue_.front();
    auto self = this->shared_from_this();
    if (next.close) {
      ws_.async_close(websocket::close_reason(close_code_), [self](beast::error_code) {
        self->queue_.clear();
        self->writing_ = false;
      });
      return;
    }
    ws_.text(next.text);
    ws_.async_write(net::buffer(*next.data), [self](beast::error_code ec, std::size_t) {
      // abort() may have emptied the queue while this write was under way.
      if (self->queue_.empty()) return;
      self->backlog_ -= self->queue_.front().data->size();
      self->queue_.pop_front();
      if (ec) {
        self->queue_.clear();
        self->writing_ = false;
        return;
      }
      self->write_next();
    });
  }

  websocket::stream<Stream> ws_;
  // Declared after ws_, whose executor the constructor uses to build it.
  net::steady_timer timer_;
  beast::flat_buffer buffer_;
  Server& server_;
  std::size_t shard_;
  State state_ = State::AwaitHello;
  DeviceInfo device_;
  std::string nonce_;
  bool admitted_ = false;
  std::deque<Out> queue_;
  std::size_t backlog_ = 0;
  bool writing_ = false;
  bool close_queued_ = false;
  bool aborted_ = false;
  websocket::close_code close_code_ = websocket::close_code::normal;
};

// Owns the stream until an upgrade moves it into a WsSession. Without a pending handler the
// session is destroyed, and the connection closes with it if the stream is still here.
template <class Stream>
class HttpSession final : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(Stream&& stream, Server& server, std::size_t shard, std::string address)
      : stream_(std::move(stream)), server_(server), shard_(shard), address_(std::move(address)) {}

  void run() {
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
    // Chosen at compile time because a plain stream has no async_handshake(). The 30 s above cover
    // the TLS handshake; read() sets a new deadline for each request.
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (!ec) self->read();
                              });
    } else {
      read();
    }
  }

 private:
  void read() {
    // A parser serves one message, so each request gets a new one. buffer_ is kept, since it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(kMaxHttpBody);
    parser_->header_limit(16 * 1024);
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                       self->on_read(ec);
                     });
  }

  void on_read(beast::error_code ec) {
    // Covers the deadline, a closed connection and a body over the limit; returning drops the last
    // reference to the session.
    if (ec) return;
    auto request = parser_->release();
    auto target = std::string_view(request.target());
    // "/pairing/ABC?x=1" gives "/pairing/ABC"; without "?" or "#" the whole target is the path.
    auto path = target.substr(0, target.find_first_of("?#"));
    if (websocket::is_upgrade(request)) {
      if (path == "/sync") {
        std::make_shared<WsSession<Stream>>(std::move(stream_), server_, shard_)
            ->run(std::move(request));
        return;
      }
      return respond(request, 404, {{"error", "not-found"}});
    }
    // A browser's preflight request; the null body makes respond() send headers only.
    if (request.method() == http::verb::options) return respond(request, 204, nullptr);
    if (path == "/pairing" && request.method() == http::verb::post) {
      auto body = json::parse(request.body(), nullptr, false);
      // Invalid JSON yields a discarded value, which is not an object, so it ends in the same 400
      // as a missing payload.
      if (!body.is_object() || !body.contains("payload") || !body["payload"].is_string() ||
          (body.contains("slot") && !body["slot"].is_string())) {
        return respond(request, 400, {{"error", "payload-invalid"}});
      }
      std::optional<std::string> slot;
      if (body.contains("slot")) slot = body["slot"].get<std::string>();
      auto result = server_.mailbox().post(address_, body["payload"].get<std::string>(), slot);
      if (!result.error.empty()) return respond(request, result.status, {{"error", result.error}});
      return respond(request, 200, {{"code", result.code}});
    }
    if (path.starts_with("/pairing/") && request.method() == http::verb::get) {
      // 9 is the length of "/pairing/"; the rest is a slot name or a code.
      auto payload = server_.mailbox().get(path.substr(9));
      if (!payload) return respond(request, 404, {{"error", "not-found"}});
      return respond(request, 200, {{"payload", *payload}});
    }
    respond(request, 404, {{"error", "not-found"}});
  }

  void respond(const http::request<http::string_body>& request, unsigned status, const json& body) {
    // The write refers to the response, so the handler holds it until the write is done.
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(status), request.version());
    response->set(http::field::server, "tarno-relay");
    // The pages call from their own scheme; the mailbox holds nothing a cookie or origin guards.
    response->set(http::field::access_control_allow_origin, "*");
    response->set(http::field::access_control_allow_methods, "GET, POST, OPTIONS");
    response->set(http::field::access_control_allow_headers, "Content-Type");
    response->set(http::field::cache_control, "no-store");
    if (!body.is_null()) {
      response->set(http::field::content_type, "application/json");
      response->body() = body.dump();
    }
    response->keep_alive(request.keep_alive());
    // Sets Content-Length from the body, so it has to follow the body.
    response->prepare_payload();
    http::async_write(
        stream_, *response,
        [self = this->shared_from_this(), response](beast::error_code ec, std::size_t) {
          if (ec) return;
          if (response->keep_alive()) {
            // The next request is read only after this answer has gone out, which keeps answers in
            // order.
            self->read();
          } else {
            beast::error_code ignored;
            beast::get_lowest_layer(self->stream_)
                .socket()
                .shutdown(tcp::socket::shutdown_send, ignored);
          }
        });
  }

  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Server& server_;
  std::size_t shard_;
  std::string address_;
};

}  // namespace

Server::Server(ServerOptions options) : options_(std::move(options)) {}

Server::~Server() {
  stop();
}

// Returns the bound address, or an empty string with the reason in error. With port 0 the system
// picks a port, and the returned address shows the one it chose.
std::string Server::start(std::string& error) {
  unsigned count = options_.threads ? options_.threads : std::thread::hardware_concurrency();
  // hardware_concurrency() may return 0, and accept() divides by the number of shards.
  if (count == 0) count = 1;
  for (unsigned i = 0; i < count; ++i) shards_.push_back(std::make_unique<net::io_context>(1));
  std::vector<net::io_context*> shards;
  for (auto& s : shards_) shards.push_back(s.get());
  hub_ = std::make_unique<Hub>(shards, options_.ping);

  if (!options_.tls_cert.empty()) {
    ssl_.emplace(ssl::context::tls_server);
    beast::error_code ec;
    // Leaves TLS 1.2 and newer.
    ssl_->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                      ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    ssl_->use_certificate_chain_file(options_.tls_cert, ec);
    if (!ec) ssl_->use_private_key_file(options_.tls_key, ssl::context::pem, ec);
    if (ec) {
      error = "Could not load the TLS certificate or key: " + ec.message();
      return {};
    }
  }

  if (!options_.redis.empty()) {
    backplane_ = std::make_unique<RedisBackplane>(*hub_, shards.size());
    auto failure = backplane_->connect(options_.redis);
    if (!failure.empty()) {
      error = failure;
      return {};
    }
    // Attached only after connect() has succeeded, so the hub never publishes through a half-open
    // backplane.
    hub_->set_backplane(backplane_.get());
    mailbox_ = backplane_->mailbox();
  } else {
    mailbox_ = std::make_unique<MemoryMailbox>();
  }

  beast::error_code ec;
  auto address = net::ip::make_address(options_.host, ec);
  if (ec) {
    error = "Not an address to listen on: " + options_.host;
    return {};
  }
  acceptor_ = std::make_unique<tcp::acceptor>(*shards_[0]);
  tcp::endpoint endpoint(address, options_.port);
  acceptor_->open(endpoint.protocol(), ec);
  // Each step runs only if those before it succeeded, so ec keeps the first error for the message
  // below.
  if (!ec) acceptor_->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_->bind(endpoint, ec);
  if (!ec) acceptor_->listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "Could not listen on " + options_.host + ":" + std::to_string(options_.port) + ": " +
            ec.message();
    return {};
  }
  accept();
  for (auto& shard : shards_) {
    threads_.emplace_back([ioc = shard.get()] {
      // run() returns when an io_context has no work, which would end the thread of a shard that
      // has no connection yet; the guard holds it until stop().
      auto guard = net::make_work_guard(*ioc);
      ioc->run();
    });
  }
  if (backplane_) backplane_->start();
  auto bound = acceptor_->local_endpoint();
  return bound.address().to_string() + ":" + std::to_string(bound.port());
}

// Deals connections out in turn: with three shards they go to 0, 1, 2, 0. The socket is created on
// a strand of its shard, and the shard number goes with the session so that the hub can address it
// there.
void Server::accept() {
  auto shard = next_shard_++ % shards_.size();
  acceptor_->async_accept(
      net::make_strand(*shards_[shard]), [this, shard](beast::error_code ec, tcp::socket socket) {
        // Ends the accept loop when the acceptor is closed; after another error the loop carries
        // on with the next connection.
        if (ec == net::error::operation_aborted) return;
        if (!ec) {
          beast::error_code ignored;
          socket.set_option(tcp::no_delay(true), ignored);
          auto remote = socket.remote_endpoint(ignored);
          auto address = remote.address().to_string();
          if (ssl_) {
            std::make_shared<HttpSession<TlsStream>>(
                TlsStream(beast::tcp_stream(std::move(socket)), *ssl_), *this, shard, address)
                ->run();
          } else {
            std::make_shared<HttpSession<PlainStream>>(PlainStream(std::move(socket)), *this, shard,
                                                       address)
                ->run();
          }
        }
        accept();
      });
}

void Server::wait() {
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

// The backplane's threads call into the hub, so they are joined before the shards stop. Stopping
// an io_context drops its pending handlers, so open sessions end without a closing handshake. The
// destructor may run this again, since wait() joins only threads that are still joinable.
void Server::stop() {
  if (backplane_) backplane_->stop();
  for (auto& s : shards_) s->stop();
  wait();
}

}  // namespace tarno::relay
