// The pairing mailbox: a payload left under a slot name and a short code for ten minutes, where the
// other device of a pairing reads it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/clock.h"

namespace tarno::relay {

inline constexpr std::size_t kMaxPairingPayload = 64 * 1024;
inline constexpr std::chrono::minutes kPairingLifetime{10};
inline constexpr int kPostsPerMinute = 30;
inline constexpr std::size_t kCodeLength = 6;
// No 0/O, 1/I/L: a code is read aloud and typed.
inline constexpr std::string_view kCodeAlphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";

// A post's answer: the code under which the payload can be read, or the error code to send back
// (with its HTTP status).
struct PostResult {
  std::string code;
  std::string error;
  unsigned status = 200;
};

class Mailbox {
 public:
  virtual ~Mailbox() = default;
  // Stores the payload under a fresh code and, when given, the slot. `address` is the poster's
  // network address, which the per-minute limit counts.
  virtual PostResult post(std::string_view address, const std::string& payload,
                          const std::optional<std::string>& slot) = 0;
  // The payload left under a slot name or a code (any case); nothing when none is, or it expired.
  virtual std::optional<std::string> get(std::string_view name) = 0;
};

// A slot name is 24 lower-case hex digits.
bool is_slot_name(std::string_view text);
// The storage key of a name a reader asked for ("s:" slot or "c:" code), or nothing.
std::optional<std::string> mailbox_key(std::string_view name);
// A random code of kCodeLength characters of kCodeAlphabet.
std::string make_code();
// The checks every mailbox makes before storing; an error result when the post is refused.
std::optional<PostResult> refuse_post(const std::string& payload,
                                      const std::optional<std::string>& slot);

// The mailbox of a single node, in memory.
class MemoryMailbox final : public Mailbox {
 public:
  explicit MemoryMailbox(const Clock& clock = system_clock());
  PostResult post(std::string_view address, const std::string& payload,
                  const std::optional<std::string>& slot) override;
  std::optional<std::string> get(std::string_view name) override;

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Entry {
    std::string payload;
    TimePoint expires;
  };
  void forget_expired(TimePoint now);

  const Clock& clock_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::deque<std::pair<TimePoint, std::string>> expiry_order_;
  std::unordered_map<std::string, std::deque<TimePoint>> posts_;
};

}  // namespace tarno::relay
