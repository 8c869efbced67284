// The language-model worker's process, pipes and pending requests; nothing runs at start.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace tarno {

struct LlmWorkerState {
  std::mutex lock;
  std::optional<std::chrono::steady_clock::time_point> last_use;
  // Ends the running worker process and its pending requests; empty while no worker runs. The
  // supervisor fills it when it starts a worker.
  std::function<void()> stop;
};

}  // namespace tarno
