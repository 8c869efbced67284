// What the sender and the receiver share: outcomes, events, socket waits and progress.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/threads.h"

#include "state/lan_state.h"
#include "sync/lan_service.h"
#include "transfer/transfer_protocol.h"

namespace tarno {

enum class TransferOutcome : std::uint8_t {
  Unreachable = 0,
  Blocked = 1,
  Invalid = 2,
  Timeout = 3,
  ConnectionLost = 4,
  Disk = 5,
  Read = 6,
  NoKey = 7,
  Refused = 8,
  CancelledHere = 9,
  CancelledThere = 10,
  Declined = 11,
  Completed = 12,
};

struct TransferResult {
  TransferOutcome code = TransferOutcome::Completed;
  std::string reason;  // of a decline: "busy", "expired" or empty
};

TransferOutcome outcome_of(const IoError& error);

// "transfer://event" with keys in the order given.
void emit_transfer_event(const LanContext& ctx, const nlohmann::ordered_json& event);
void emit_transfer_state(const LanContext& ctx, const std::string& id, std::string_view direction,
                         const std::string& peer_id, std::string_view state,
                         std::string_view error = {});
// The final state event of an outcome.
void emit_transfer_final(const LanContext& ctx, const std::string& id, std::string_view direction,
                         const std::string& peer_id, const TransferResult& result);
void transfer_diagnostic(const LanContext& ctx, std::string_view event, const std::string& peer);

class TransferProgress {
 public:
  TransferProgress(std::string id, std::uint64_t total) : id_(std::move(id)), total_(total) {}
  void add(std::uint64_t bytes) { bytes_ += bytes; }
  std::uint64_t bytes() const { return bytes_; }
  // Emits unless one went out less than 100 ms ago; `always` ignores the gap.
  void report(const LanContext& ctx, std::size_t file_index, bool always);

 private:
  std::string id_;
  std::uint64_t total_;
  std::uint64_t bytes_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// SHA-256 on a thread of its own, so digesting a file overlaps reading, sealing and sending it.
// At most four chunks wait; hashes in the caller's thread when no thread could be started.
class BackgroundSha256 {
 public:
  BackgroundSha256();
  ~BackgroundSha256();
  BackgroundSha256(const BackgroundSha256&) = delete;
  BackgroundSha256& operator=(const BackgroundSha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  // Both wait until every chunk handed in was hashed.
  void reset();
  std::array<std::uint8_t, 32> digest();

 private:
  void run(std::stop_token stop);
  void wait_idle(std::unique_lock<std::mutex>& guard);

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> pending_;
  std::vector<std::vector<std::uint8_t>> spare_;
  bool busy_ = false;
  bool stopping_ = false;
  Sha256 hash_;
  ThreadHandle worker_;
};

void set_no_delay(int fd);
void set_read_timeout(int fd, std::chrono::milliseconds timeout);
void set_write_timeout(int fd, std::chrono::milliseconds timeout);
void shut_down(int fd);

// Whether the other side sent something (data, its end or an error), without waiting.
bool peer_sent_something(int fd, const LanReader& reader);

enum class Readable : std::uint8_t { Ready, Cancelled, TimedOut, Broken };
// Waits in steps of at most 200 ms until the peer sent something, the transfer was cancelled or
// `within` passed; leaves a read time-out of 30 s.
Readable wait_transfer_readable(int fd, const LanReader& reader, const TransferControl& control,
                                std::chrono::milliseconds within);

// A TCP connection to the address within `timeout`; invalid on failure.
OwnedFd connect_transfer(const LanPeerAddress& address, std::chrono::milliseconds timeout);

// Receivers taking offers (spawned by a direct open or a call-back dial).
void spawn_transfer_receiver(const LanContext& ctx, const std::string& sender_id,
                             const std::string& own_id, const std::string& transfer_id,
                             OwnedFd socket, LanReader reader);

}  // namespace tarno
