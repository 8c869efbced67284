// Asio worker pool plus blocking pool.
#include "runtime/runtime.h"

#include <algorithm>
#include <stdexcept>

#include <asio/post.hpp>

namespace tarno {
namespace {

// Runs two Asio contexts on separate named threads, one for tasks and one for blocking jobs. The
// guards keep idle threads inside run(). shutdown() drops them, stops both contexts and joins the
// threads.
unsigned pick(unsigned requested, unsigned fallback) {
  if (requested != 0) return requested;
  // A fallback of 1 gives 2 threads, while a requested 1 stays 1.
  return std::max(2u, fallback);
}

}  // namespace

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads)
    : guard_(std::make_unique<Guard>(io_.get_executor())),
      blocking_guard_(std::make_unique<Guard>(blocking_.get_executor())) {
  start_threads(io_, "tarno-task", pick(task_threads, hardware_threads()), task_threads_);
  start_threads(blocking_, "tarno-blocking", pick(blocking_threads, 16), blocking_threads_);
}

void Runtime::start_threads(asio::io_context& context, const char* name, unsigned count,
                            std::vector<ThreadHandle>& threads) {
  for (unsigned i = 0; i < count; ++i) {
    auto started = thread_registry().start(name, [&context] { context.run(); });
    // A runtime short of its threads would leave commands waiting.
    if (!started) {
      // A constructor that throws gets no destructor call, so the threads already started are
      // joined here.
      shutdown();
      throw std::runtime_error(started.error());
    }
    threads.push_back(std::move(started).value());
  }
}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::spawn(std::function<void()> task) {
  asio::post(io_, std::move(task));
}

void Runtime::spawn_blocking(std::function<void()> job) {
  asio::post(blocking_, std::move(job));
}

// The task pool ends first, while the blocking pool still runs, so a running task that waits on a
// blocking job can finish. A second call returns at once.
void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  guard_.reset();
  io_.stop();
  for (auto& t : task_threads_) t.join();
  blocking_guard_.reset();
  blocking_.stop();
  for (auto& t : blocking_threads_) t.join();
}

}  // namespace tarno
