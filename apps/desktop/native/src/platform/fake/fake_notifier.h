// An in-memory notification service for tests: records what was shown, keeps one per tag as the
// desktop does, and lets a test click a link.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/notifier.h"

namespace tarno::fake {

class FakeNotifier final : public Notifier {
 public:
  NotifyResult show(const Notification& notification) override;
  void on_link(std::function<void(std::string link)> handler) override;

  // What the next show() answers; Shown by default.
  void set_result(NotifyResult result);
  // Every notification shown, in order, and those still on screen (one per tag).
  std::vector<Notification> shown() const;
  std::vector<Notification> on_screen() const;
  // The user clicks: the handler hears `link`.
  void click(const std::string& link);

 private:
  mutable std::mutex lock_;
  NotifyResult result_ = NotifyResult::Shown;
  std::vector<Notification> shown_;
  std::vector<Notification> on_screen_;
  std::function<void(std::string)> handler_;
};

}  // namespace tarno::fake
