// A value behind its own mutex: every composite field of the shared state is one of these, so work
// in one area never waits for another.
#pragma once

#include <mutex>
#include <utility>

namespace tarno {

template <typename T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  // Runs `fn` with the value locked and returns what it returns.
  template <typename Fn>
  auto with(Fn&& fn) {
    std::lock_guard guard(mutex_);
    return std::forward<Fn>(fn)(value_);
  }
  template <typename Fn>
  auto with(Fn&& fn) const {
    std::lock_guard guard(mutex_);
    return std::forward<Fn>(fn)(value_);
  }

  T get() const {
    std::lock_guard guard(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard guard(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace tarno
