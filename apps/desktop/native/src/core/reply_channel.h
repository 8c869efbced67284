// A one-shot reply channel: the requester blocks on the answer a worker sends once; a sender
// dropped unanswered closes the channel with the error given when it was made.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/outcome.h"

namespace tarno {

namespace detail {
template <typename T>
struct ReplySlot {
  std::mutex lock;
  std::condition_variable changed;
  std::optional<Outcome<T>> answer;
  bool closed = false;       // the sending end is gone
  std::string closed_error;  // the answer when it went without one
};
}  // namespace detail

// The worker's end: answers at most once. Dropping it unanswered closes the channel.
template <typename T>
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<detail::ReplySlot<T>> slot) : slot_(std::move(slot)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept {
    if (this != &other) {
      close();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  ~ReplySender() { close(); }

  void send(Outcome<T> answer) {
    if (!slot_) return;
    {
      std::lock_guard guard(slot_->lock);
      slot_->answer.emplace(std::move(answer));
      slot_->closed = true;
    }
    slot_->changed.notify_all();
    slot_.reset();
  }

 private:
  void close() {
    if (!slot_) return;
    {
      std::lock_guard guard(slot_->lock);
      slot_->closed = true;
    }
    slot_->changed.notify_all();
    slot_.reset();
  }
  std::shared_ptr<detail::ReplySlot<T>> slot_;
};

// The requester's end.
template <typename T>
class ReplyReceiver {
 public:
  explicit ReplyReceiver(std::shared_ptr<detail::ReplySlot<T>> slot) : slot_(std::move(slot)) {}

  // The answer, or the channel's closed error when it closed without one. No time limit.
  Outcome<T> wait() {
    std::unique_lock guard(slot_->lock);
    slot_->changed.wait(guard, [this] { return slot_->closed; });
    return take();
  }
  // None when neither an answer nor the channel's end came within `limit`.
  std::optional<Outcome<T>> wait_for(std::chrono::milliseconds limit) {
    std::unique_lock guard(slot_->lock);
    if (!slot_->changed.wait_for(guard, limit, [this] { return slot_->closed; })) {
      return std::nullopt;
    }
    return take();
  }

 private:
  Outcome<T> take() {
    if (slot_->answer) return std::move(*slot_->answer);
    return fail(slot_->closed_error);
  }
  std::shared_ptr<detail::ReplySlot<T>> slot_;
};

// `closed_error` is what the receiver reads when the sender goes without answering.
template <typename T>
std::pair<ReplySender<T>, ReplyReceiver<T>> reply_channel(std::string closed_error) {
  auto slot = std::make_shared<detail::ReplySlot<T>>();
  slot->closed_error = std::move(closed_error);
  return {ReplySender<T>(slot), ReplyReceiver<T>(slot)};
}

}  // namespace tarno
