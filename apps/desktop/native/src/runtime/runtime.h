// The asynchronous runtime: a worker pool for tasks and timers, and a separate blocking pool for
// database, file and network work, so nothing blocks the main thread and a slow blocking job never
// starves the tasks.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "core/threads.h"

namespace tarno {

class Runtime {
 public:
  // Threads for tasks and for blocking jobs; 0 picks a size from the machine.
  explicit Runtime(unsigned task_threads = 0, unsigned blocking_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }

  // Runs `task` on a task thread.
  void spawn(std::function<void()> task);
  // Runs `job` on the blocking pool.
  void spawn_blocking(std::function<void()> job);

  // Runs `job` on the blocking pool and hands back its result; an exception inside the job is
  // delivered through the future, never lost.
  template <typename Fn>
  auto run_blocking(Fn job) -> std::future<std::invoke_result_t<Fn>> {
    using R = std::invoke_result_t<Fn>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(job));
    auto future = task->get_future();
    spawn_blocking([task] { (*task)(); });
    return future;
  }

  // Stops accepting work and joins every thread; pending work is dropped.
  void shutdown();

 private:
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
  void start_threads(asio::io_context& context, const char* name, unsigned count,
                     std::vector<ThreadHandle>& threads);

  asio::io_context io_;
  std::unique_ptr<Guard> guard_;
  std::vector<ThreadHandle> task_threads_;
  // The blocking pool: a context of its own, so a slow job never holds a task thread.
  asio::io_context blocking_;
  std::unique_ptr<Guard> blocking_guard_;
  std::vector<ThreadHandle> blocking_threads_;
  bool stopped_ = false;
};

}  // namespace tarno
