// A desktop session the test describes; each probe answers it as it is then.
#pragma once

#include <mutex>

#include "platform/desktop_probe.h"

namespace tarno::fake {

class FakeDesktopProbe final : public DesktopProbe {
 public:
  void set(DesktopFacts facts) {
    std::lock_guard guard(lock_);
    facts_ = std::move(facts);
  }
  DesktopFacts probe() override {
    std::lock_guard guard(lock_);
    return facts_;
  }

 private:
  std::mutex lock_;
  DesktopFacts facts_;
};

}  // namespace tarno::fake
