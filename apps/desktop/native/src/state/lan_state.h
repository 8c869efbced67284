// The local-network state shared by device sync and file transfers: the peer service's listener,
// discovery and links (filled by the sync area) and the transfer half (filled by the transfer
// area). Every guarded member has a mutex of its own; nothing else guards them.
#pragma once

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/event_sink.h"
#include "core/locked.h"
#include "core/queue.h"
#include "platform/service_discovery.h"

namespace tarno {

// A file descriptor closed with its owner.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// One framed buffer on its way to a peer; shared by the queues of a broadcast.
using LanOutgoing = std::shared_ptr<const std::vector<std::uint8_t>>;

// One open sync link.
struct LanConnection {
  std::string device_id;
  std::uint64_t connection_id = 0;
  QueueSender<LanOutgoing> writer;
  // A duplicate of the link's socket, for shutting it down; invalid when duplicating failed.
  OwnedFd socket;
  bool inbound = false;
};

// What a receiver waiting for the user decides about an incoming offer.
struct TransferDecision {
  enum class Kind : std::uint8_t { Undecided, Declined, Accepted };
  Kind kind = Kind::Undecided;
  std::string folder;  // where accepted files go
};

// Through this record the commands steer the thread that runs one transfer.
struct TransferControl {
  std::mutex decision_lock;
  TransferDecision decision;
  std::condition_variable wake;
  std::atomic<bool> cancelled{false};
};

// A connection dialled back by a receiver, handed to its waiting sender.
struct CallbackConnection {
  OwnedFd socket;
  std::vector<std::uint8_t> buffered;  // bytes the handshake read behind the first frame
};

struct PendingCallback {
  std::string peer_id;
  QueueSender<CallbackConnection> handover;
};

// The transfer half; each transfer thread holds a reference of its own.
struct TransferShared {
  Locked<std::map<std::string, std::array<std::uint8_t, 32>>> keys;
  Locked<std::map<std::string, std::shared_ptr<TransferControl>>> active;
  std::atomic<unsigned> incoming{0};
  Locked<std::map<std::string, PendingCallback>> pending_callbacks;
  std::atomic<unsigned> callback_dials{0};
};

// Admission of incoming transfers and call-back dials: at most 4 of each; refused ones leave the
// counter as it was.
bool try_enter_incoming(TransferShared& shared);
void leave_incoming(TransferShared& shared);
bool try_enter_callback_dial(TransferShared& shared);
void leave_callback_dial(TransferShared& shared);

std::shared_ptr<TransferControl> register_transfer(TransferShared& shared, const std::string& id);
std::shared_ptr<TransferControl> find_transfer(TransferShared& shared, const std::string& id);
void remove_transfer(TransferShared& shared, const std::string& id);
std::optional<std::array<std::uint8_t, 32>> transfer_key_for_peer(TransferShared& shared,
                                                                  const std::string& peer_id);
void replace_transfer_keys(TransferShared& shared,
                           std::map<std::string, std::array<std::uint8_t, 32>> keys);

struct LanControlFlags {
  bool running = false;  // set when the listener is first bound, never cleared
};

struct LanState {
  std::shared_ptr<TransferShared> transfers = std::make_shared<TransferShared>();
  Locked<std::optional<std::string>> own_tag;
  // At most 16 links, in order of registration.
  Locked<std::vector<LanConnection>> connections;
  // Endpoint texts with a dial in progress.
  Locked<std::set<std::string>> dialing;
  // Device id to endpoint text, as discovery last resolved it.
  Locked<std::map<std::string, std::string>> known_endpoints;
  Locked<std::map<std::string, std::chrono::steady_clock::time_point>> first_dial;
  Locked<std::unique_ptr<DiscoveryRegistration>> mdns;
  Locked<std::optional<std::string>> own_device_id;
  // Bumped by every registration and by stop; retry threads of older values end. `generation_lock`
  // and `generation_changed` wake them at once.
  std::atomic<std::uint64_t> generation{0};
  std::mutex generation_lock;
  std::condition_variable generation_changed;
  std::atomic<std::uint64_t> next_connection_id{1};
  std::atomic<unsigned> handshakes{0};
  // The frame subscribers: window label to that window's channel, behind `lock`.
  std::mutex lock;
  std::map<std::string, PageChannel> frame_channels;
  Locked<std::optional<std::uint16_t>> port;
  Locked<LanControlFlags> control;
  // Written under `control`'s lock, read without it by handshakes and peer lookups.
  std::atomic<bool> stopping{false};

  // Serialises start, stop and re-tag for their whole run.
  std::mutex control_lock;
  // Under `control_lock`: the process has ended the service, and a start asked by a page still
  // running must not open a listener nothing would close.
  bool ended = false;
  // The bound listener, for the end of the process (and of a test): shutting it down ends the
  // accept thread.
  Locked<int> listener{-1};
  // The service's threads still running, so the end of the process can wait for them.
  std::mutex threads_lock;
  std::condition_variable threads_changed;
  std::size_t threads_live = 0;
};

}  // namespace tarno
