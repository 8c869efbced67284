// Start at login held in memory, with each operation able to fail on the test's word.
#pragma once

#include <mutex>

#include "platform/start_at_login.h"

namespace tarno::fake {

class FakeStartAtLogin final : public StartAtLogin {
 public:
  // Whether the next calls of each kind fail (and change nothing).
  bool fail_enable = false;
  bool fail_disable = false;
  bool fail_check = false;
  bool enabled = false;
  int checks = 0;

  Status enable() override {
    std::lock_guard guard(lock_);
    if (fail_enable) return fail("enable failed");
    enabled = true;
    return done();
  }
  Status disable() override {
    std::lock_guard guard(lock_);
    if (fail_disable) return fail("disable failed");
    enabled = false;
    return done();
  }
  Outcome<bool> is_enabled() override {
    std::lock_guard guard(lock_);
    ++checks;
    if (fail_check) return fail("check failed");
    return enabled;
  }

 private:
  std::mutex lock_;
};

}  // namespace tarno::fake
