// Events, outcomes and socket waits shared by the sending and receiving threads.
#include "transfer/transfer_link.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "bridge/events.h"

namespace tarno {
namespace {

// Turns transfer outcomes into events for the pages and holds the socket helpers and background
// hashing for both transfer directions. A result passes from emit_transfer_final through
// emit_transfer_state to emit_transfer_event, which serialises it; progress reports join at that
// last step. BackgroundSha256 hands copied chunks to one worker under a single mutex and condition
// variable, and the worker hashes outside the lock. The wait helpers look at bytes the reader
// already holds before they poll the socket.
std::string_view final_state(TransferOutcome code) {
  switch (code) {
    case TransferOutcome::CancelledHere:
    case TransferOutcome::CancelledThere:
      return "cancelled";
    case TransferOutcome::Declined:
      return "declined";
    case TransferOutcome::Completed:
      return "completed";
    default:
      return "failed";
  }
}

// Cancelled, Completed and Declined give an empty text, which makes emit_transfer_state leave out
// the "error" key.
std::string_view error_code(TransferOutcome code) {
  switch (code) {
    case TransferOutcome::Unreachable:
      return "unreachable";
    case TransferOutcome::Blocked:
      return "blocked";
    case TransferOutcome::Invalid:
      return "invalid";
    case TransferOutcome::Timeout:
      return "timeout";
    case TransferOutcome::ConnectionLost:
      return "connection_lost";
    case TransferOutcome::Disk:
      return "disk";
    case TransferOutcome::Read:
      return "read";
    case TransferOutcome::NoKey:
      return "no_key";
    case TransferOutcome::Refused:
      return "refused";
    default:
      return {};
  }
}

// Splits the time into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 µs. Zero
// stays zero, which the socket options take as no time-out at all.
timeval timeval_of(std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  return tv;
}

}  // namespace

TransferOutcome outcome_of(const IoError& error) {
  switch (error.kind) {
    case IoClass::Timeout:
      return TransferOutcome::Timeout;
    case IoClass::Invalid:
      return TransferOutcome::Invalid;
    case IoClass::Lost:
      break;
  }
  return TransferOutcome::ConnectionLost;
}

void emit_transfer_event(const LanContext& ctx, const nlohmann::ordered_json& event) {
  // With the replace handler, invalid UTF-8 in a string becomes a replacement character; the
  // default handler would throw here.
  ctx.events->emit_all(bridge::event::kTransferEvent,
                       event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void emit_transfer_state(const LanContext& ctx, const std::string& id, std::string_view direction,
                         const std::string& peer_id, std::string_view state,
                         std::string_view error) {
  nlohmann::ordered_json event;
  event["type"] = "state";
  event["id"] = id;
  event["direction"] = direction;
  event["peerId"] = peer_id;
  event["state"] = state;
  if (!error.empty()) event["error"] = error;
  emit_transfer_event(ctx, event);
}

void emit_transfer_final(const LanContext& ctx, const std::string& id, std::string_view direction,
                         const std::string& peer_id, const TransferResult& result) {
  // A decline carries its own reason in place of a code: "busy" gives state "declined" with error
  // "busy", and an empty reason gives no error key.
  const std::string_view error = result.code == TransferOutcome::Declined
                                     ? std::string_view(result.reason)
                                     : error_code(result.code);
  emit_transfer_state(ctx, id, direction, peer_id, final_state(result.code), error);
}

void transfer_diagnostic(const LanContext& ctx, std::string_view event, const std::string& peer) {
  bridge::emit_p2p_diagnostic(*ctx.events, event, nlohmann::json{{"peerId", peer}});
}

void TransferProgress::report(const LanContext& ctx, std::size_t file_index, bool always) {
  const auto now = std::chrono::steady_clock::now();
  if (!always && last_ && now - *last_ < std::chrono::milliseconds(100)) return;
  // A forced report restarts the gap too. With reports at 0, 60 and 110 ms, the one at 60 is
  // dropped and the one at 110 goes out.
  last_ = now;
  nlohmann::ordered_json event;
  event["type"] = "progress";
  event["id"] = id_;
  event["bytes"] = bytes_;
  event["totalBytes"] = total_;
  event["fileIndex"] = file_index;
  emit_transfer_event(ctx, event);
}

BackgroundSha256::BackgroundSha256() {
  // The worker ignores the stop token and ends through stopping_. If the start fails, worker_
  // stays unjoinable, which is what update() tests to hash in place.
  auto started = thread_registry().start("tarno-xfer-hash",
                                         [this](std::stop_token stop) { run(std::move(stop)); });
  if (started) worker_ = std::move(*started);
}

BackgroundSha256::~BackgroundSha256() {
  {
    // Set under the lock, so the worker cannot check its condition, miss the change and then sleep
    // through the notification.
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void BackgroundSha256::run(std::stop_token) {
  std::unique_lock guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return stopping_ || !pending_.empty(); });
    // An empty queue after the wait means stopping_ is set. Chunks still queued at that point are
    // hashed before the thread leaves.
    if (pending_.empty()) return;
    auto chunk = std::move(pending_.front());
    pending_.pop_front();
    // The chunk is now in neither list, so busy_ is what tells wait_idle that hash_ is still in
    // use.
    busy_ = true;
    // Hashing without the lock lets the caller queue the next chunk meanwhile. One worker taking
    // from the front keeps the chunks in order.
    guard.unlock();
    hash_.update(chunk);
    guard.lock();
    busy_ = false;
    spare_.push_back(std::move(chunk));
    changed_.notify_all();
  }
}

// Returns with the lock held. The worker needs that lock to take a chunk, so the caller may touch
// hash_ until it lets go. Without a worker the condition holds at once.
void BackgroundSha256::wait_idle(std::unique_lock<std::mutex>& guard) {
  changed_.wait(guard, [this] { return pending_.empty() && !busy_; });
}

void BackgroundSha256::update(std::span<const std::uint8_t> bytes) {
  if (!worker_.joinable()) {
    hash_.update(bytes);
    return;
  }
  std::unique_lock guard(lock_);
  // Holds a fast caller back: four chunks may wait while a fifth is being hashed, which bounds the
  // memory in use.
  changed_.wait(guard, [this] { return pending_.size() < 4; });
  std::vector<std::uint8_t> chunk;
  if (!spare_.empty()) {
    chunk = std::move(spare_.back());
    spare_.pop_back();
  }
  // The bytes are copied, so the caller may reuse its buffer as soon as this returns. A spare
  // vector keeps its capacity, which saves an allocation for chunks of similar size.
  chunk.assign(bytes.begin(), bytes.end());
  pending_.push_back(std::move(chunk));
  changed_.notify_all();
}

void BackgroundSha256::reset() {
  std::unique_lock guard(lock_);
  wait_idle(guard);
  hash_.reset();
}

std::array<std::uint8_t, 32> BackgroundSha256::digest() {
  std::unique_lock guard(lock_);
  wait_idle(guard);
  return hash_.digest();
}

void set_no_delay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void set_read_timeout(int fd, std::chrono::milliseconds timeout) {
  const auto tv = timeval_of(timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void set_write_timeout(int fd, std::chrono::milliseconds timeout) {
  const auto tv = timeval_of(timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void shut_down(int fd) {
  // Ends both directions but leaves the descriptor open, so a thread blocked on it wakes and the
  // number cannot be reused under it.
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

bool peer_sent_something(int fd, const LanReader& reader) {
  // Buffered bytes have already left the socket, so poll would not show them.
  if (!reader.pending().empty()) return true;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

Readable wait_transfer_readable(int fd, const LanReader& reader, const TransferControl& control,
                                std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  Readable result = Readable::TimedOut;
  for (;;) {
    // Checked first in each round, so a cancellation wins over data that is already there.
    if (control.cancelled.load()) {
      result = Readable::Cancelled;
      break;
    }
    if (!reader.pending().empty()) {
      result = Readable::Ready;
      break;
    }
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (rest.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // The cap lets a cancellation be noticed within about 200 ms: 500 ms is waited as 200, 200 and
    // 100. An interrupted poll just goes round again with the time that is left.
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(rest.count(), 200)));
    if (n < 0 && errno != EINTR) {
      result = Readable::Broken;
      break;
    }
    if (n > 0) {
      // An error together with readable data still counts as Ready, so the data can be read first.
      // A plain hang-up is Ready too, and the next read then meets the end.
      result = (p.revents & (POLLERR | POLLNVAL)) != 0 && (p.revents & POLLIN) == 0
                   ? Readable::Broken
                   : Readable::Ready;
      break;
    }
  }
  set_read_timeout(fd, std::chrono::seconds(30));
  return result;
}

OwnedFd connect_transfer(const LanPeerAddress& address, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  // Numeric only, so no name lookup can block outside the time-out.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  if (::getaddrinfo(address.address.c_str(), port.c_str(), &hints, &found) != 0) return {};
  // Non-blocking, so connect returns at once and poll can limit the wait.
  OwnedFd socket(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  bool connected = false;
  if (socket.valid()) {
    if (::connect(socket.get(), found->ai_addr, found->ai_addrlen) == 0) {
      connected = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{socket.get(), POLLOUT, 0};
      int n;
      do {
        n = ::poll(&p, 1, static_cast<int>(timeout.count()));
      } while (n < 0 && errno == EINTR);
      int error = 0;
      socklen_t length = sizeof error;
      // A failed connect also makes the socket writable; SO_ERROR tells the two apart. A poll
      // result of 0 means the time ran out.
      connected = n > 0 && ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                  error == 0;
    }
  }
  ::freeaddrinfo(found);
  if (!connected) return {};
  // Back to blocking mode, because the read and write time-outs set through socket options have an
  // effect only on blocking calls.
  const int flags = ::fcntl(socket.get(), F_GETFL);
  ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK);
  return socket;
}

}  // namespace tarno
