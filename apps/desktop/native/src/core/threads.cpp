// Named, counted and joined threads.
#include "core/threads.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace tarno {

namespace detail {

struct ThreadRecord {
  std::string name;
  std::stop_source stop;
  std::thread thread;
  bool task = false;
  // A task `join_tasks` leaves to `join_all`.
  bool for_process = false;
  // Under the registry's lock.
  bool ended = false;
};

// A forked child has only the thread that forked: the registry's lock is taken across the fork so
// the child's copy is whole, and the child forgets the parent's threads rather than wait for them.
struct ForkHandlers {
  static inline ThreadRegistry* registry = nullptr;

  static void prepare() { registry->lock_.lock(); }
  static void parent() { registry->lock_.unlock(); }
  static void child() {
    // Their thread objects name threads of the parent: kept, never joined or destroyed.
    static auto* forgotten = new std::vector<std::shared_ptr<ThreadRecord>>;
    forgotten->insert(forgotten->end(), registry->records_.begin(), registry->records_.end());
    registry->records_.clear();
    registry->lock_.unlock();
  }
};

}  // namespace detail

namespace {

using Record = detail::ThreadRecord;

// The kernel keeps 15 bytes of a thread's name and refuses a longer one.
constexpr std::size_t kNameBytes = 15;

thread_local std::stop_token t_stop;

std::string failure_text(const std::string& name, const char* reason) {
  return "Tarno could not start its thread " + name + ": " + reason;
}

}  // namespace

unsigned hardware_threads() {
  return std::thread::hardware_concurrency();
}

bool rest_unless_stopped(std::chrono::milliseconds period) {
  const std::stop_token token = t_stop;
  if (!token.stop_possible()) {
    std::this_thread::sleep_for(period);
    return true;
  }
  std::mutex lock;
  std::condition_variable_any wake;
  std::unique_lock guard(lock);
  (void)wake.wait_for(guard, token, period, [] { return false; });
  return !token.stop_requested();
}

ThreadHandle& ThreadHandle::operator=(ThreadHandle&& other) noexcept {
  if (this != &other) {
    request_stop();
    join();
    record_ = std::move(other.record_);
  }
  return *this;
}

ThreadHandle::~ThreadHandle() {
  request_stop();
  join();
}

void ThreadHandle::request_stop() {
  if (record_) record_->stop.request_stop();
}

void ThreadHandle::join() {
  if (!record_) return;
  if (record_->thread.joinable()) record_->thread.join();
  record_.reset();
}

ThreadRegistry::~ThreadRegistry() {
  std::vector<std::stop_source> stops;
  {
    std::lock_guard guard(lock_);
    closed_ = true;
    for (const auto& record : records_) stops.push_back(record->stop);
  }
  for (auto& stop : stops) stop.request_stop();
  std::vector<std::shared_ptr<Record>> tasks;
  {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] {
      return std::all_of(records_.begin(), records_.end(), [](const auto& r) { return r->ended; });
    });
    tasks.swap(records_);
  }
  for (const auto& task : tasks) task->thread.join();
}

Outcome<std::shared_ptr<Record>> ThreadRegistry::launch(std::string_view name, Body body, bool task,
                                                        bool for_process) {
  auto record = std::make_shared<Record>();
  record->name = std::string(name.substr(0, kNameBytes));
  record->task = task;
  record->for_process = for_process;
  std::vector<std::shared_ptr<Record>> finished;
  {
    std::lock_guard guard(lock_);
    if (closed_) return fail(failure_text(record->name, "Tarno is shutting down."));
    // Tasks that have ended are joined as new threads start, so the list stays short.
    finished = take_ended();
    try {
      record->thread = std::thread([this, record, body = std::move(body)]() mutable {
        pthread_setname_np(pthread_self(), record->name.c_str());
        t_stop = record->stop.get_token();
        body(t_stop);
        // What the body holds goes before the thread counts as ended.
        body = nullptr;
        ended(record);
      });
    } catch (const std::system_error& error) {
      for (const auto& done : finished) done->thread.join();
      return fail(failure_text(record->name, error.what()));
    }
    records_.push_back(record);
  }
  for (const auto& done : finished) done->thread.join();
  return record;
}

std::vector<std::shared_ptr<Record>> ThreadRegistry::take_ended() {
  const auto split = std::stable_partition(records_.begin(), records_.end(),
                                           [](const auto& r) { return !(r->task && r->ended); });
  std::vector<std::shared_ptr<Record>> finished(std::make_move_iterator(split),
                                                std::make_move_iterator(records_.end()));
  records_.erase(split, records_.end());
  return finished;
}

void ThreadRegistry::join_ended(std::chrono::milliseconds within) {
  std::vector<std::shared_ptr<Record>> finished;
  {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, within, [this] {
      return std::none_of(records_.begin(), records_.end(),
                          [](const auto& r) { return r->task && !r->ended; });
    });
    finished = take_ended();
  }
  for (const auto& done : finished) done->thread.join();
}

void ThreadRegistry::ended(const std::shared_ptr<Record>& record) {
  std::lock_guard guard(lock_);
  record->ended = true;
  // An owned thread is joined through its handle; only tasks stay listed until joined.
  if (!record->task) std::erase(records_, record);
  changed_.notify_all();
}

Outcome<ThreadHandle> ThreadRegistry::start_body(std::string_view name, Body body) {
  auto record = launch(name, std::move(body), false);
  if (!record) return record.failure();
  return ThreadHandle(std::move(record).value());
}

Status ThreadRegistry::run_body(std::string_view name, Body body, bool for_process) {
  auto record = launch(name, std::move(body), true, for_process);
  if (!record) return record.failure();
  return done();
}

std::size_t ThreadRegistry::live() const {
  std::lock_guard guard(lock_);
  return static_cast<std::size_t>(
      std::count_if(records_.begin(), records_.end(), [](const auto& r) { return !r->ended; }));
}

std::vector<std::string> ThreadRegistry::live_names() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> names;
  for (const auto& record : records_) {
    if (!record->ended) names.push_back(record->name);
  }
  return names;
}

std::vector<std::string> ThreadRegistry::join(std::chrono::milliseconds within, bool owned_too) {
  const auto waited_for = [owned_too](const std::shared_ptr<Record>& r) {
    return owned_too || (r->task && !r->for_process);
  };
  std::vector<std::stop_source> stops;
  {
    std::lock_guard guard(lock_);
    closed_ = true;
    for (const auto& record : records_) {
      if (waited_for(record)) stops.push_back(record->stop);
    }
  }
  // Outside the lock: a body's stop callback runs here and may reach the registry.
  for (auto& stop : stops) stop.request_stop();
  std::vector<std::shared_ptr<Record>> finished;
  std::vector<std::string> left;
  {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, within, [&] {
      return std::none_of(records_.begin(), records_.end(),
                          [&](const auto& r) { return waited_for(r) && !r->ended; });
    });
    for (auto it = records_.begin(); it != records_.end();) {
      if ((*it)->task && (*it)->ended) {
        finished.push_back(std::move(*it));
        it = records_.erase(it);
        continue;
      }
      if (waited_for(*it) && !(*it)->ended) left.push_back((*it)->name);
      ++it;
    }
  }
  for (const auto& record : finished) record->thread.join();
  return left;
}

std::vector<std::string> ThreadRegistry::join_tasks(std::chrono::milliseconds within) {
  return join(within, false);
}

std::vector<std::string> ThreadRegistry::join_all(std::chrono::milliseconds within) {
  return join(within, true);
}

ThreadRegistry& thread_registry() {
  static auto* registry = [] {
    auto* made = new ThreadRegistry;
    detail::ForkHandlers::registry = made;
    ::pthread_atfork(&detail::ForkHandlers::prepare, &detail::ForkHandlers::parent,
                     &detail::ForkHandlers::child);
    // A process-long task that has ended, or is ending (a worker whose inputs went), is joined
    // before the process ends rather than left unjoined; one still serving is not waited for long.
    std::atexit([] { thread_registry().join_ended(std::chrono::milliseconds(100)); });
    return made;
  }();
  return *registry;
}

}  // namespace tarno
