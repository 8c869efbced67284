// The machine's clocks.
#include "core/clock.h"

namespace tarno {
namespace {

// Serves steady time for measuring intervals and wall time in milliseconds, through one shared
// instance.
class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
  std::int64_t unix_ms() const override {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ms < 0 ? 0 : ms;
  }
};

}  // namespace

Clock& system_clock() {
  // Built once on first use, even if several threads arrive together.
  static SystemClock clock;
  return clock;
}

}  // namespace tarno
