// PowerStatus over the kernel's power-supply class: a folder per supply with its `type`, and for a
// battery `capacity`, `status`, `present` and `scope`, for mains `online`.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/power_status.h"

namespace tarno::linux_platform {

class SysfsPowerStatus final : public PowerStatus {
 public:
  // `root` is /sys/class/power_supply in the application; tests pass a folder of fixtures.
  explicit SysfsPowerStatus(std::filesystem::path root = "/sys/class/power_supply")
      : root_(std::move(root)) {}
  std::optional<PowerReading> read() const override;

 private:
  std::filesystem::path root_;
};

}  // namespace tarno::linux_platform
