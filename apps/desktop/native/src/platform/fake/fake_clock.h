// A clock the test moves by hand: both the monotonic and the Unix time advance together.
#pragma once

#include <atomic>

#include "platform/clock.h"

namespace tarno::fake {

class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t unix_ms = 1'800'000'000'000)
      : unix_ms_(unix_ms), since_start_ns_(1'000'000'000) {}
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(since_start_ns_.load()));
  }
  std::int64_t unix_ms() const override { return unix_ms_.load(); }
  void advance(std::chrono::milliseconds by) {
    since_start_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(by).count();
    unix_ms_ += by.count();
  }

 private:
  std::atomic<std::int64_t> unix_ms_;
  std::atomic<std::int64_t> since_start_ns_;
};

}  // namespace tarno::fake
