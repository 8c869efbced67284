// The one seam through which expiry, retry and timer logic read time, so tests can move it.
#pragma once

#include <chrono>
#include <cstdint>

namespace tarno {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  // Milliseconds since 1970; 0 for a clock before the epoch.
  virtual std::int64_t unix_ms() const = 0;
};

// The real clocks of the machine.
Clock& system_clock();

}  // namespace tarno
