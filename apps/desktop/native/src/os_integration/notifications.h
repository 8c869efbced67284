// The four notifications the pages may ask for. Their texts are fixed here and never carry
// clipboard content or text chosen by the pages; each button opens one of our own links.
#pragma once

#include <array>
#include <string_view>

#include "bridge/decode.h"
#include "bridge/services.h"
#include "platform/notifier.h"

namespace tarno {

enum class NotificationKind { SyncError, PairingRequest, FileOffer, FilesReceived };

struct NotificationTemplate {
  NotificationKind kind;
  std::string_view name;  // as the pages send it
  std::string_view tag;
  std::string_view title;
  std::string_view body;
  std::array<NotificationButton, 2> buttons;  // the first button's link also opens on a click
};

// The fixed row of a kind.
const NotificationTemplate& notification_template(NotificationKind kind);

// The notification a kind shows, attributed to our desktop entry.
Notification notification_of(NotificationKind kind);

// Shows the kind's notification; false when no notification service took it.
bool show_notification(Services& services, NotificationKind kind);

// Queues the link of a clicked notification for the main window, as a launch argument is.
void connect_notification_links(Services& services);

}  // namespace tarno

namespace tarno::bridge {

// Exactly one of the four names, case-sensitive.
template <>
struct Decode<NotificationKind> {
  static Outcome<NotificationKind> from(const ArgValue& v);
};

}  // namespace tarno::bridge
