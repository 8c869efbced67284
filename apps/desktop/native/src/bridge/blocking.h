// The blocking part of an async+pool command: one job on the blocking pool, run at most once,
// whose result goes back to a task on the runtime. The task does not hold a worker thread while
// the job runs.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/outcome.h"
#include "runtime/runtime.h"

namespace tarno::bridge {

inline constexpr const char* kJobRanTwice = "[internal exception] blocking task ran twice.";
inline constexpr const char* kJobCancelled = "The blocking job was cancelled.";

// "The blocking job panicked: {what}" for an exception that escaped a job.
std::string job_panicked(std::exception_ptr error);

// Queues `job` on the blocking pool; `then` receives its result on a task thread. A job that
// throws answers job_panicked; a job the pool drops unrun (the runtime stopped) answers
// kJobCancelled.
template <typename T>
void run_blocking(Runtime& runtime, std::function<Outcome<T>()> job,
                  std::function<void(Outcome<T>)> then) {
  struct Slot {
    Slot(Runtime& r, std::function<Outcome<T>()> j, std::function<void(Outcome<T>)> t)
        : runtime(r), job(std::move(j)), then(std::move(t)) {}
    Runtime& runtime;
    std::optional<std::function<Outcome<T>()>> job;
    std::function<void(Outcome<T>)> then;
    bool ran = false;

    ~Slot() {
      if (!ran && then) then(fail(kJobCancelled));
    }
    void run() {
      if (!job) {
        if (then) then(fail(kJobRanTwice));
        return;
      }
      auto work = std::move(*job);
      job.reset();
      ran = true;
      std::optional<Outcome<T>> result;
      try {
        result.emplace(work());
      } catch (...) {
        result.emplace(fail(job_panicked(std::current_exception())));
      }
      runtime.spawn([then = std::move(then), result = std::move(*result)]() mutable {
        then(std::move(result));
      });
    }
  };
  auto slot = std::make_shared<Slot>(runtime, std::move(job), std::move(then));
  runtime.spawn_blocking([slot] { slot->run(); });
}

}  // namespace tarno::bridge
