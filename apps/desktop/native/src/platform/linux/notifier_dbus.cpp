// The session bus's notification service, called synchronously from the caller's thread; the
// signals it sends back are dispatched on the notifier's own GLib context.
#include "platform/linux/notifier_dbus.h"
#include "platform/linux/glib_loop.h"

#include <gio/gio.h>

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "core/diagnostic_log.h"
#include "core/threads.h"

namespace tarno::linux_platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 5000;

// The links one shown notification may open; a signal naming any other key is ignored.
struct Shown {
  // Reported when the notification itself is clicked, which arrives as the action "default".
  std::string default_link;
  std::set<std::string> links;
};

// `show` runs on the caller's thread, while `on_action` and `on_closed` run on the notifier's own.
// They meet in `by_tag_`, `shown_` and `handler_`, which `lock_` guards; no bus call is awaited
// while it is held.
class DbusNotifier final : public Notifier {
 public:
  DbusNotifier() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    // Shared by the constructor and the thread, because whichever of them ends the start-up must
    // fulfil the promise, or `connection()` would wait for ever.
    auto ready = std::make_shared<std::promise<void>>();
    connected_ = ready->get_future();
    auto started = thread_registry().start("tarno-notifier", [this, ready] {
      g_main_context_push_thread_default(context_);
      // Subscriptions deliver on the thread-default context of the subscribing thread: ours.
      connect();
      // Comes after `connect`, whether or not that found a bus, so a caller released by this sees
      // the final value of `connection_`.
      ready->set_value();
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    if (started) {
      thread_ = std::move(started).value();
    } else {
      // Never connected: every notification then fails at once rather than waiting.
      log_diagnostic("notifications", started.error());
      ready->set_value();
    }
  }

  ~DbusNotifier() override {
    // Once the loop has ended and the thread is joined, no signal callback can run on this object,
    // and only then are the members they use taken down.
    linux_platform::quit_loop_from_inside(context_, loop_);
    thread_.join();
    std::lock_guard guard(lock_);
    if (connection_ != nullptr) {
      for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(connection_, id);
      g_object_unref(connection_);
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Asks for the capabilities, sends the notification and then records its links under the id the
  // service returned. Both calls block, each for up to kCallTimeoutMs.
  NotifyResult show(const Notification& n) override {
    GDBusConnection* connection = this->connection();
    // `connection()` handed out a reference of its own, so every path from here on has to release
    // it.
    if (connection == nullptr) return NotifyResult::Failed;
    const std::optional<bool> actions = takes_actions(connection);
    if (!actions) {
      g_object_unref(connection);
      return NotifyResult::Failed;
    }

    // Zero asks for a new notification. A tag that is still showing supplies its id instead, so
    // the new text takes the place of the old.
    guint32 replaces = 0;
    {
      std::lock_guard guard(lock_);
      if (auto it = by_tag_.find(n.tag); it != by_tag_.end()) replaces = it->second;
    }
    // The builders are set up only after the early returns; g_variant_new then uses them up, and
    // they need no clearing.
    GVariantBuilder action_list;
    g_variant_builder_init(&action_list, G_VARIANT_TYPE("as"));
    Shown shown{n.default_link, {}};
    if (*actions) {
      const std::string default_label = n.buttons.empty() ? "Open" : n.buttons.front().label;
      // The list alternates key and label. One button labelled "Reply" gives "default", "Reply",
      // its link, "Reply"; since the link is the key, a click brings it straight back to
      // `on_action`.
      g_variant_builder_add(&action_list, "s", "default");
      g_variant_builder_add(&action_list, "s", default_label.c_str());
      for (const auto& button : n.buttons) {
        g_variant_builder_add(&action_list, "s", button.link.c_str());
        g_variant_builder_add(&action_list, "s", button.label.c_str());
        shown.links.insert(button.link);
      }
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(n.desktop_entry.c_str()));
    GError* error = nullptr;
    // A reply of any type other than (u) is reported as an error, so the id can be read below
    // without a further check. The final -1 leaves the display time to the service.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, kService, kPath, kInterface, "Notify",
        g_variant_new("(susssasa{sv}i)", "Tarno", replaces, n.desktop_entry.c_str(),
                      n.title.c_str(), n.body.c_str(), &action_list, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    g_object_unref(connection);
    if (reply == nullptr) {
      g_clear_error(&error);
      return NotifyResult::Failed;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    {
      std::lock_guard guard(lock_);
      // If tag "a" had id 7 and the service answers 9, the links of 7 are dropped and "a" points
      // to 9. If it answers 7 again, the entry is simply overwritten below.
      if (replaces != 0 && replaces != id) shown_.erase(replaces);
      by_tag_[n.tag] = id;
      shown_[id] = std::move(shown);
    }
    return *actions ? NotifyResult::Shown : NotifyResult::ShownPlain;
  }

  // The handler is called on the notifier's thread, so slow work in it holds up later signals.
  void on_link(std::function<void(std::string link)> handler) override {
    std::lock_guard guard(lock_);
    handler_ = std::move(handler);
  }

 private:
  // Opens the session bus and subscribes to the service's signals; on the notifier's thread.
  void connect() {
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    // The promise is still fulfilled after this return, and each `show` then fails through the
    // null connection.
    if (connection == nullptr) return;
    std::lock_guard guard(lock_);
    connection_ = connection;
    // Only the service's current owner may tell us what was clicked.
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        connection_, kService, kInterface, "ActionInvoked", kPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &DbusNotifier::on_action, this, nullptr));
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        connection_, kService, kInterface, "NotificationClosed", kPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &DbusNotifier::on_closed, this, nullptr));
  }

  // The session bus once the notifier's thread has opened it; a new reference, or null.
  GDBusConnection* connection() {
    // Holds callers only until the first connection attempt is over; `lock_` must not be taken
    // before this, as `connect` needs it to finish.
    connected_.wait();
    std::lock_guard guard(lock_);
    if (connection_ == nullptr) return nullptr;
    return G_DBUS_CONNECTION(g_object_ref(connection_));
  }

  // Whether the service takes buttons; none when no service answered.
  static std::optional<bool> takes_actions(GDBusConnection* connection) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, kService, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
      g_clear_error(&error);
      return std::nullopt;
    }
    bool actions = false;
    GVariantIter* iter = nullptr;
    const gchar* capability = nullptr;
    g_variant_get(reply, "(as)", &iter);
    // With "&s" the string is lent by the reply and needs no freeing, which is why the reply is
    // released only after the loop.
    while (g_variant_iter_loop(iter, "&s", &capability)) {
      if (std::string_view(capability) == "actions") actions = true;
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return actions;
  }

  static void on_action(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<DbusNotifier*>(data);
    // g_variant_get requires the format to match the value, so a signal of another shape is
    // dropped first.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    guint32 id = 0;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &key);
    std::string link;
    std::function<void(std::string)> handler;
    {
      std::lock_guard guard(self->lock_);
      const auto it = self->shown_.find(id);
      // The service may signal actions for other programs' notifications as well; ids not shown
      // here end at this point.
      if (it == self->shown_.end()) return;
      const std::string action(key);
      if (action == "default") {
        link = it->second.default_link;
      } else if (it->second.links.contains(action)) {
        link = action;
      } else {
        return;
      }
      handler = self->handler_;
    }
    // Called after `lock_` is released, so the handler may call `show` or `on_link` without
    // deadlocking.
    if (handler) handler(std::move(link));
  }

  static void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<DbusNotifier*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    std::lock_guard guard(self->lock_);
    // A click is signalled before the close, so forgetting the links now loses nothing.
    self->shown_.erase(id);
    // Compares ids, not tags: when tag "a" has moved from 7 to 9, a late close of 7 leaves "a" in
    // place. After a close of 9 the next notification tagged "a" starts afresh.
    std::erase_if(self->by_tag_, [id](const auto& entry) { return entry.second == id; });
  }

  // Declared before `loop_`, whose initialiser uses it; members are initialised in the order of
  // declaration.
  GMainContext* context_;
  GMainLoop* loop_;
  ThreadHandle thread_;
  // Waited on by each `show`, possibly from several threads, and ready for good once fulfilled.
  std::shared_future<void> connected_;
  std::mutex lock_;
  GDBusConnection* connection_ = nullptr;
  std::vector<guint> subscriptions_;
  // The id last shown for each tag, until the service reports that it closed.
  std::map<std::string, guint32> by_tag_;
  std::map<guint32, Shown> shown_;
  std::function<void(std::string)> handler_;
};

}  // namespace

std::unique_ptr<Notifier> make_dbus_notifier() {
  return std::make_unique<DbusNotifier>();
}

}  // namespace tarno::linux_platform
