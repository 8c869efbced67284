// The language-model worker's process, pipes and pending requests; nothing runs at start.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace tarno {

struct LlmWorkerState {
  std::mutex lock;
  std::optional<std::chrono::steady_clock::time_point> last_use;
};

}  // namespace tarno
