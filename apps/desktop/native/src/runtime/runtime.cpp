// Asio worker pool plus blocking pool.
#include "runtime/runtime.h"

#include <algorithm>
#include <stdexcept>

#include <asio/post.hpp>

namespace tarno {
namespace {

unsigned pick(unsigned requested, unsigned fallback) {
  if (requested != 0) return requested;
  return std::max(2u, fallback);
}

}  // namespace

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads)
    : guard_(std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
          io_.get_executor())),
      blocking_(pick(blocking_threads, 16)) {
  const unsigned n = pick(task_threads, hardware_threads());
  for (unsigned i = 0; i < n; ++i) {
    auto started = thread_registry().start("tarno-task", [this] { io_.run(); });
    // A runtime without its task threads would leave every command waiting.
    if (!started) {
      shutdown();
      throw std::runtime_error(started.error());
    }
    task_threads_.push_back(std::move(started).value());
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

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  guard_.reset();
  io_.stop();
  for (auto& t : task_threads_) t.join();
  blocking_.stop();
  blocking_.join();
}

}  // namespace tarno
