// Where every thread of the process starts: named as the kernel lists it, counted while it runs,
// and joined at shutdown, so no thread outlives the objects it was started with.
#pragma once

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/outcome.h"

namespace tarno {

// Which thread runs, for code that tells the main thread from the others.
using ThreadId = std::thread::id;

// The processors the machine offers; 0 when it cannot tell.
unsigned hardware_threads();

// Sleeps for `period` unless the calling thread is asked to stop first; false when it was. On a
// thread the registry did not start it only sleeps.
bool rest_unless_stopped(std::chrono::milliseconds period);

namespace detail {
struct ThreadRecord;
struct ForkHandlers;
}  // namespace detail

// A thread its owner joins. Destroying a running handle asks the thread to stop and waits for its
// end, so the owner's members outlive it.
class ThreadHandle {
 public:
  ThreadHandle() = default;
  ThreadHandle(ThreadHandle&& other) noexcept = default;
  ThreadHandle& operator=(ThreadHandle&& other) noexcept;
  ThreadHandle(const ThreadHandle&) = delete;
  ThreadHandle& operator=(const ThreadHandle&) = delete;
  ~ThreadHandle();

  // Whether a thread was started and not joined yet.
  bool joinable() const { return record_ != nullptr; }
  // Sets the thread's stop token; a body that does not look at it goes on.
  void request_stop();
  // Waits for the end of the thread; nothing when none is held.
  void join();

 private:
  friend class ThreadRegistry;
  explicit ThreadHandle(std::shared_ptr<detail::ThreadRecord> record)
      : record_(std::move(record)) {}
  std::shared_ptr<detail::ThreadRecord> record_;
};

// The threads of one process (or of one test): each is counted from its start to its end. A
// registry outlives every thread it started; its destruction asks its own tasks to stop and joins
// them.
class ThreadRegistry {
 public:
  using Body = std::function<void(std::stop_token)>;

  ThreadRegistry() = default;
  ThreadRegistry(const ThreadRegistry&) = delete;
  ThreadRegistry& operator=(const ThreadRegistry&) = delete;
  ~ThreadRegistry();

  // Starts `body` on a thread named `name` (cut to the kernel's 15 bytes), joined by whoever holds
  // the handle. `body` takes the thread's stop token, or nothing. Fails when the system refuses a
  // thread or the registry has been closed.
  template <typename Fn>
  Outcome<ThreadHandle> start(std::string_view name, Fn body) {
    return start_body(name, body_of(std::move(body)));
  }
  // Starts `body` as a task the registry joins itself, at `join_tasks` or `join_all`. Fails as
  // `start` does.
  template <typename Fn>
  Status run(std::string_view name, Fn body) {
    return run_body(name, body_of(std::move(body)), false);
  }
  // Starts `body` as a task that serves past the application's objects (it ends when its inputs
  // go): `join_tasks` leaves it running and `join_all` joins it.
  template <typename Fn>
  Status run_for_process(std::string_view name, Fn body) {
    return run_body(name, body_of(std::move(body)), true);
  }

  // How many threads run now, and their names (in start order).
  std::size_t live() const;
  std::vector<std::string> live_names() const;

  // For the end of the process. Both close the registry to new threads and ask the threads they
  // wait for to stop, then join each task that ended within `within`, and answer the names of
  // those still running then (a task left running is joined by a later call, or never).
  // `join_tasks` waits for the tasks of `run` only: threads with an owner, and the tasks of
  // `run_for_process`, may rightly still be running. `join_all` waits for every thread.
  std::vector<std::string> join_tasks(std::chrono::milliseconds within);
  std::vector<std::string> join_all(std::chrono::milliseconds within);
  // Joins the tasks that have ended, or end within `within`, without asking any to stop; the
  // registry stays open.
  void join_ended(std::chrono::milliseconds within);

 private:
  friend struct detail::ForkHandlers;
  // Held once, so a body that can only be moved (a channel's receiver, a promise) fits too.
  template <typename Fn>
  static Body body_of(Fn fn) {
    auto held = std::make_shared<Fn>(std::move(fn));
    if constexpr (std::invocable<Fn&, std::stop_token>) {
      return [held](std::stop_token stop) { (*held)(std::move(stop)); };
    } else {
      static_assert(std::invocable<Fn&>, "a thread's body takes its stop token or nothing");
      return [held](std::stop_token) { (*held)(); };
    }
  }
  Outcome<ThreadHandle> start_body(std::string_view name, Body body);
  Status run_body(std::string_view name, Body body, bool for_process);
  Outcome<std::shared_ptr<detail::ThreadRecord>> launch(std::string_view name, Body body, bool task,
                                                        bool for_process = false);
  void ended(const std::shared_ptr<detail::ThreadRecord>& record);
  // Under the lock: the tasks that have ended, taken off the list for their join.
  std::vector<std::shared_ptr<detail::ThreadRecord>> take_ended();
  std::vector<std::string> join(std::chrono::milliseconds within, bool owned_too);

  mutable std::mutex lock_;
  std::condition_variable changed_;
  // Every thread not ended yet, and the tasks ended but not joined yet.
  std::vector<std::shared_ptr<detail::ThreadRecord>> records_;
  bool closed_ = false;
};

// The process's registry; it is never destroyed, so a thread left running at exit cannot end the
// process through a joinable thread's destructor. The tasks that have ended by then are joined at
// exit.
ThreadRegistry& thread_registry();

}  // namespace tarno
