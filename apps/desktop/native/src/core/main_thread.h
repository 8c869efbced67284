// Posting work to the main thread, which owns windows, the tray and key injection, and awaiting its
// result from another thread.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace tarno {

class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual void post(std::function<void()> work) = 0;
  virtual bool is_main_thread() const = 0;

  // Runs `work` on the main thread and hands back its result. Called on the main thread it runs
  // at once, so it can never wait on itself.
  template <typename Fn>
  auto invoke(Fn work) -> std::future<std::invoke_result_t<Fn>> {
    using R = std::invoke_result_t<Fn>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
    auto future = task->get_future();
    if (is_main_thread()) {
      (*task)();
    } else {
      post([task] { (*task)(); });
    }
    return future;
  }
};

}  // namespace tarno
