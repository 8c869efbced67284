// An unbounded first-in first-out queue between threads: any number of senders, one receiver.
// Sending never blocks. When the last sender goes the receiver drains what is queued and then
// hears the end; when the receiver goes, sends fail and what was queued is dropped (so one-shot
// reply channels inside the items close).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tarno {

namespace detail {
template <typename T>
struct QueueState {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<T> items;
  bool senders_gone = false;
  bool receiver_gone = false;
};
// Shared by every copy of one sender; the queue closes when the last copy goes.
template <typename T>
struct QueueSenderHandle {
  explicit QueueSenderHandle(std::shared_ptr<QueueState<T>> q) : queue(std::move(q)) {}
  ~QueueSenderHandle() {
    {
      std::lock_guard guard(queue->lock);
      queue->senders_gone = true;
    }
    queue->changed.notify_all();
  }
  std::shared_ptr<QueueState<T>> queue;
};
}  // namespace detail

// The sending end. Copies are clones of one sender.
template <typename T>
class QueueSender {
 public:
  explicit QueueSender(std::shared_ptr<detail::QueueSenderHandle<T>> handle)
      : handle_(std::move(handle)) {}
  // False, dropping the item, when the receiver has gone.
  bool send(T item) const {
    detail::QueueState<T>& queue = *handle_->queue;
    {
      std::lock_guard guard(queue.lock);
      if (queue.receiver_gone) return false;
      queue.items.push_back(std::move(item));
    }
    queue.changed.notify_all();
    return true;
  }

 private:
  std::shared_ptr<detail::QueueSenderHandle<T>> handle_;
};

// The receiving end, owned by one thread.
template <typename T>
class QueueReceiver {
 public:
  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> queue) : queue_(std::move(queue)) {}
  QueueReceiver(QueueReceiver&&) noexcept = default;
  ~QueueReceiver() {
    if (!queue_) return;
    std::deque<T> dropped;
    {
      std::lock_guard guard(queue_->lock);
      queue_->receiver_gone = true;
      dropped.swap(queue_->items);
    }
  }

  // The next item in arrival order; none once every sender is gone and the queue is empty.
  std::optional<T> next() {
    std::unique_lock guard(queue_->lock);
    queue_->changed.wait(guard, [this] { return !queue_->items.empty() || queue_->senders_gone; });
    if (queue_->items.empty()) return std::nullopt;
    T item = std::move(queue_->items.front());
    queue_->items.pop_front();
    return item;
  }

  // As `next`, waiting at most `within`; none when the time passed first.
  template <typename Rep, typename Period>
  std::optional<T> next_for(std::chrono::duration<Rep, Period> within) {
    std::unique_lock guard(queue_->lock);
    queue_->changed.wait_for(guard, within,
                             [this] { return !queue_->items.empty() || queue_->senders_gone; });
    if (queue_->items.empty()) return std::nullopt;
    T item = std::move(queue_->items.front());
    queue_->items.pop_front();
    return item;
  }

 private:
  std::shared_ptr<detail::QueueState<T>> queue_;
};

template <typename T>
std::pair<QueueSender<T>, QueueReceiver<T>> unbounded_queue() {
  auto state = std::make_shared<detail::QueueState<T>>();
  return {QueueSender<T>(std::make_shared<detail::QueueSenderHandle<T>>(state)),
          QueueReceiver<T>(state)};
}

}  // namespace tarno
