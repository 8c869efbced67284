// How much memory the computer has and which graphics adapters it has, for the preset advice.
// Read from files only (procfs and sysfs), never through a helper program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/encode.h"

namespace tarno {

struct GpuAdapter {
  std::string name;
  std::uint64_t memory_bytes = 0;
  bool operator==(const GpuAdapter&) const = default;
};

struct LlmHardwareProfile {
  std::uint64_t memory_bytes = 0;
  std::vector<GpuAdapter> gpus;
  // This build runs the model on the processor only, whatever adapters there are.
  bool acceleration_available = false;
  std::string backend = "CPU";
};

struct HardwareProbePaths {
  std::filesystem::path meminfo = "/proc/meminfo";
  std::filesystem::path drm = "/sys/class/drm";
  std::vector<std::filesystem::path> pci_ids = {"/usr/share/misc/pci.ids",
                                                "/usr/share/hwdata/pci.ids"};
};

LlmHardwareProfile probe_llm_hardware(const HardwareProbePaths& paths = {});

inline void encode_fields(bridge::ObjectWriter& out, const GpuAdapter& g) {
  out.field("name", g.name).field("memoryBytes", g.memory_bytes);
}
inline void encode_fields(bridge::ObjectWriter& out, const LlmHardwareProfile& p) {
  out.field("memoryBytes", p.memory_bytes)
      .field("gpus", p.gpus)
      .field("accelerationAvailable", p.acceleration_available)
      .field("backend", p.backend);
}

}  // namespace tarno
