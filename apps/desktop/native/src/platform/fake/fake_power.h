// A power state the test sets; none means the state cannot be read.
#pragma once

#include "platform/power_status.h"

namespace tarno::fake {

class FakePower final : public PowerStatus {
 public:
  std::optional<PowerReading> reading;
  std::optional<PowerReading> read() const override { return reading; }
};

}  // namespace tarno::fake
