// Pieces the line-driven test harnesses share: their own thread as the main thread, and the one
// line each answer is printed as.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "bridge/dispatcher.h"
#include "core/base64.h"

namespace tarno::harness {

// The harness's own thread is the main thread; work posted to it runs while a call is awaited.
class HarnessMainThread final : public MainThread {
 public:
  HarnessMainThread() : owner_(std::this_thread::get_id()) {}
  void post(std::function<void()> work) override {
    {
      std::lock_guard guard(lock_);
      queue_.push_back(std::move(work));
    }
    wake_.notify_all();
  }
  bool is_main_thread() const override { return std::this_thread::get_id() == owner_; }

  // Runs posted work until `done` holds or the time runs out; answers whether it holds. Waits in
  // short slices too, for conditions that change without a notify.
  template <typename Done>
  bool pump_until(Done done, std::chrono::steady_clock::duration limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::unique_lock guard(lock_);
    for (;;) {
      while (!queue_.empty()) {
        auto work = std::move(queue_.front());
        queue_.pop_front();
        guard.unlock();
        work();
        guard.lock();
      }
      if (done()) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) return done();
      wake_.wait_until(guard, std::min(until, now + std::chrono::milliseconds(50)));
    }
  }
  void notify() { wake_.notify_all(); }

 private:
  std::thread::id owner_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
};

// One JSON line, invalid UTF-8 replaced rather than thrown on.
inline std::string line_of(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// {"ok": …}, {"bytesBase64": "…"} or {"error": "…"}.
inline std::string reply_line(const CallReply& reply) {
  if (const auto* json = std::get_if<JsonReply>(&reply)) return "{\"ok\":" + json->text + "}";
  if (const auto* bytes = std::get_if<BytesReply>(&reply))
    return "{\"bytesBase64\":\"" + base64_encode(bytes->bytes) + "\"}";
  return line_of({{"error", std::get<ErrorReply>(reply).message}});
}

}  // namespace tarno::harness
