// The mailbox's checks and its in-memory form.
#include "mailbox.h"

#include <openssl/rand.h>

#include <array>

namespace tarno::relay {
namespace {

// Entries of every poster together; past it the mailbox answers "busy" rather than grow.
constexpr std::size_t kMaxEntries = 200'000;

// Holds pairing payloads in memory for a limited time, under a generated code and optionally a
// slot chosen by the poster. post limits the rate per address, checks the input and stores the
// payload; get turns the name into the same prefixed key and reads it back. Both first drop what
// has expired, under one mutex.
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool is_slot_name(std::string_view text) {
  if (text.size() != 24) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::string> mailbox_key(std::string_view name) {
  // The prefixes keep slots and codes apart in one map.
  if (is_slot_name(name)) return "s:" + std::string(name);
  if (name.size() != kCodeLength) return std::nullopt;
  std::string code = "c:";
  for (char c : name) {
    char u = upper(c);
    if (kCodeAlphabet.find(u) == std::string_view::npos) return std::nullopt;
    code.push_back(u);
  }
  return code;
}

std::string make_code() {
  std::array<std::uint8_t, kCodeLength> bytes{};
  std::string code;
  // 31 letters: draw bytes below the largest multiple of 31, so every letter is equally likely.
  while (code.size() < kCodeLength) {
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
    for (auto b : bytes) {
      // 248 is 8 times 31: byte 247 gives index 30, the last letter, while 248 would favour index
      // 0 and is skipped.
      if (b < 248 && code.size() < kCodeLength) code.push_back(kCodeAlphabet[b % 31]);
    }
  }
  return code;
}

std::optional<PostResult> refuse_post(const std::string& payload,
                                      const std::optional<std::string>& slot) {
  if (payload.empty() || payload.size() > kMaxPairingPayload) {
    return PostResult{{}, "payload-invalid", 400};
  }
  if (slot && !is_slot_name(*slot)) return PostResult{{}, "slot-invalid", 400};
  return std::nullopt;
}

MemoryMailbox::MemoryMailbox(const Clock& clock) : clock_(clock) {}

void MemoryMailbox::forget_expired(TimePoint now) {
  // Every entry lives equally long, so the order of insertion is the order of expiry.
  while (!expiry_order_.empty() && expiry_order_.front().first <= now) {
    auto it = entries_.find(expiry_order_.front().second);
    // A slot posted again gets a later expiry but leaves its older queue element behind; this
    // check keeps that element from removing the renewed entry.
    if (it != entries_.end() && it->second.expires <= now) entries_.erase(it);
    expiry_order_.pop_front();
  }
}

PostResult MemoryMailbox::post(std::string_view address, const std::string& payload,
                               const std::optional<std::string>& slot) {
  auto now = clock_.now();
  std::lock_guard lock(mutex_);
  forget_expired(now);
  auto& times = posts_[std::string(address)];
  while (!times.empty() && now - times.front() >= std::chrono::minutes(1)) times.pop_front();
  if (times.size() >= kPostsPerMinute) return {{}, "rate-limited", 429};
  // Counted before the payload is checked, so invalid posts use up the limit too, while
  // rate-limited ones do not extend it.
  times.push_back(now);
  if (posts_.size() > kMaxEntries) {
    std::erase_if(posts_, [&](const auto& e) {
      return e.second.empty() || now - e.second.back() >= std::chrono::minutes(1);
    });
  }
  if (auto refused = refuse_post(payload, slot)) return *refused;
  if (entries_.size() >= kMaxEntries) return {{}, "busy", 503};
  std::string code;
  // Tries again when the code is taken or the random source failed, as both leave it empty.
  for (int attempt = 0; attempt < 16 && code.empty(); ++attempt) {
    code = make_code();
    if (entries_.contains("c:" + code)) code.clear();
  }
  if (code.empty()) return {{}, "busy", 503};
  auto expires = now + kPairingLifetime;
  auto keep = [&](std::string key) {
    entries_[key] = Entry{payload, expires};
    expiry_order_.emplace_back(expires, std::move(key));
  };
  keep("c:" + code);
  if (slot) keep("s:" + *slot);
  return {code, {}, 200};
}

std::optional<std::string> MemoryMailbox::get(std::string_view name) {
  auto key = mailbox_key(name);
  if (!key) return std::nullopt;
  auto now = clock_.now();
  std::lock_guard lock(mutex_);
  forget_expired(now);
  auto it = entries_.find(*key);
  if (it == entries_.end() || it->second.expires <= now) return std::nullopt;
  // Reading leaves the entry in place, so it can be fetched again until it expires.
  return it->second.payload;
}

}  // namespace tarno::relay
