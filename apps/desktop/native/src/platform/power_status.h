// The machine's power: whether it runs on a battery, how full the battery is, and whether mains
// power is there. Linux reads /sys/class/power_supply.
#pragma once

#include <optional>

namespace tarno {

struct PowerReading {
  // A battery of the system (not of a mouse or a headset) that reports its charge.
  bool has_battery = false;
  std::optional<int> battery_percent;  // 0 to 100
  // Mains power is there, or cannot be ruled out.
  bool on_mains = true;
};

class PowerStatus {
 public:
  virtual ~PowerStatus() = default;
  // None when the power state cannot be read at all.
  virtual std::optional<PowerReading> read() const = 0;
};

}  // namespace tarno
