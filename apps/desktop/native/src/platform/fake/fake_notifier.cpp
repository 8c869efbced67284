// The in-memory notification service.
#include "platform/fake/fake_notifier.h"

#include <algorithm>

namespace tarno::fake {

// Failed returns before anything is recorded, so a failed show leaves both lists as they were;
// every other result records the notification.
NotifyResult FakeNotifier::show(const Notification& notification) {
  std::lock_guard guard(lock_);
  if (result_ == NotifyResult::Failed) return result_;
  shown_.push_back(notification);
  // Drops the older notification with this tag before adding the new one at the end: tags a, b, a
  // leave b, a on screen, while shown_ holds all three.
  std::erase_if(on_screen_, [&](const Notification& n) { return n.tag == notification.tag; });
  on_screen_.push_back(notification);
  return result_;
}

void FakeNotifier::on_link(std::function<void(std::string link)> handler) {
  std::lock_guard guard(lock_);
  handler_ = std::move(handler);
}

void FakeNotifier::set_result(NotifyResult result) {
  std::lock_guard guard(lock_);
  result_ = result;
}

std::vector<Notification> FakeNotifier::shown() const {
  std::lock_guard guard(lock_);
  return shown_;
}

std::vector<Notification> FakeNotifier::on_screen() const {
  std::lock_guard guard(lock_);
  return on_screen_;
}

void FakeNotifier::click(const std::string& link) {
  std::function<void(std::string)> handler;
  {
    // Copied under the lock and called after it is released, so the handler may call show() or
    // on_link() without deadlocking.
    std::lock_guard guard(lock_);
    handler = handler_;
  }
  if (handler) handler(link);
}

}  // namespace tarno::fake
