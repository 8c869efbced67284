// The desktop's notifications: a title, a body and buttons that each carry one of our own links.
// On Linux this is org.freedesktop.Notifications on the session bus.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tarno {

struct NotificationButton {
  std::string label;
  std::string link;
};

struct Notification {
  // Notifications of one tag replace each other: the desktop keeps only the newest.
  std::string tag;
  std::string title;
  std::string body;
  // What clicking the notification itself opens.
  std::string default_link;
  std::vector<NotificationButton> buttons;
  // The desktop entry the notification is attributed to, without ".desktop".
  std::string desktop_entry;
};

enum class NotifyResult {
  Shown,       // with its buttons
  ShownPlain,  // the desktop takes no buttons: title and body only
  Failed,      // no notification service answered
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows the notification, replacing the one shown before with the same tag. Blocks until the
  // service answered; never call it on the main thread.
  virtual NotifyResult show(const Notification& notification) = 0;
  // Called with the link of the button or body the user chose, on a thread of the notifier's.
  virtual void on_link(std::function<void(std::string link)> handler) = 0;
};

}  // namespace tarno
