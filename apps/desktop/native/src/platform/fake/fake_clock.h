// A clock tests move by hand: it stands still until advanced, so expiry and retry logic runs the
// same on a loaded machine as on an idle one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "core/clock.h"

namespace tarno::fake {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::int64_t unix_ms = 1'700'000'000'000) : unix_ms_(unix_ms) {}

  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(elapsed_ms_.load()));
  }
  std::int64_t unix_ms() const override { return unix_ms_.load() + elapsed_ms_.load(); }

  // Moves both clocks forward by `by`.
  void advance(std::chrono::milliseconds by) { elapsed_ms_ += by.count(); }

 private:
  std::atomic<std::int64_t> unix_ms_;
  std::atomic<std::int64_t> elapsed_ms_{0};
};

}  // namespace tarno::fake
