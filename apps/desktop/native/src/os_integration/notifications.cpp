// Notification templates and the show_notification command's work.
#include "os_integration/notifications.h"

#include "os_integration/activations.h"
#include "os_integration/desktop_entry.h"

namespace tarno {
namespace {

// Holds the fixed texts and links of each notification kind and carries them to the notifier and
// back. A name sent by the pages is decoded against this table, show_notification builds a
// Notification from the kind's row, and a clicked link returns through connect_notification_links
// to the pending activations. The rows must stand in the order of the NotificationKind
// enumerators, because lookup uses the enum's value as the index: FileOffer is 2 and takes the
// third row.
const NotificationTemplate kTemplates[] = {
    {NotificationKind::SyncError,
     "syncError",
     "sync-error",
     "Tarno sync needs attention",
     "Some changes have not synced yet. No clipboard content is shown here.",
     {{{"Retry sync", "tarno://action/retry-sync"}, {"Sync settings", "tarno://settings"}}}},
    {NotificationKind::PairingRequest,
     "pairingRequest",
     "pairing-request",
     "Tarno pairing request",
     "A device is requesting approval. Open Tarno to review it.",
     {{{"Open pairing", "tarno://pairing"}, {"Settings", "tarno://settings"}}}},
    {NotificationKind::FileOffer,
     "fileOffer",
     "file-offer",
     "Files from your device",
     "One of your devices wants to send you files. Open Tarno to accept or decline.",
     {{{"Review", "tarno://transfers"}, {"Settings", "tarno://settings"}}}},
    {NotificationKind::FilesReceived,
     "filesReceived",
     "files-received",
     "Files received",
     "Files from one of your devices are ready. Open Tarno to see them.",
     {{{"Show files", "tarno://transfers"}, {"Settings", "tarno://settings"}}}},
};

}  // namespace

const NotificationTemplate& notification_template(NotificationKind kind) {
  return kTemplates[static_cast<std::size_t>(kind)];
}

Notification notification_of(NotificationKind kind) {
  const NotificationTemplate& row = notification_template(kind);
  Notification n;
  n.tag = std::string(row.tag);
  n.title = std::string(row.title);
  n.body = std::string(row.body);
  n.default_link = row.buttons[0].link;
  n.buttons.assign(row.buttons.begin(), row.buttons.end());
  n.desktop_entry = kApplicationId;
  return n;
}

bool show_notification(Services& services, NotificationKind kind) {
  if (services.notifier == nullptr) return false;
  // Any result other than Failed counts as shown.
  return services.notifier->show(notification_of(kind)) != NotifyResult::Failed;
}

void connect_notification_links(Services& services) {
  if (services.notifier == nullptr) return;
  Services* s = &services;
  // The callback only posts, so the queueing itself runs as a main-thread task. Both lambdas hold
  // a plain pointer, so Services must outlive the callback and the tasks it posts.
  services.notifier->on_link([s](std::string link) {
    s->main_thread.post(
        [s, link = std::move(link)] { (void)queue_pending_activation(*s, {link}); });
  });
}

}  // namespace tarno

namespace tarno::bridge {

Outcome<NotificationKind> Decode<NotificationKind>::from(const ArgValue& v) {
  if (v.kind != ArgValue::Kind::String) return fail(invalid_type(v, "variant identifier"));
  for (const auto& row : kTemplates) {
    if (v.text == row.name) return row.kind;
  }
  // These names are written out by hand: a new row in kTemplates needs its name added here too.
  return fail(unknown_variant(
      v.text, "one of `syncError`, `pairingRequest`, `fileOffer`, `filesReceived`"));
}

}  // namespace tarno::bridge
