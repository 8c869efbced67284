// Notifications over a real session bus (the suite runs inside dbus-run-session) against a small
// notification server of our own, and one smoke run against dunst when it is installed.
#include "platform/linux/notifier_dbus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "../bridge_test_support.h"
#include "os_integration/notifications.h"
#include "os_integration/os_integration_commands.h"
#include "os_integration/os_integration_state.h"
#include "own_service.h"

// POSIX leaves this declaration to the program. It has to stand outside the namespaces to name the
// C library's variable.
extern char** environ;

namespace tarno {
namespace {

// An upper bound for the polling loops, which stop as soon as they have what they wait for.
constexpr auto kWait = std::chrono::seconds(20);

// GIO checks calls and replies against these signatures. The inputs of Notify, taken together,
// must match the format string that on_call unpacks them with, so the two change together.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

// One Notify call as the server saw it: replaces is the id the caller sent, 0 for a new
// notification, and id is the one it got back.
struct Received {
  guint32 id = 0;
  guint32 replaces = 0;
  std::string app;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  std::string desktop_entry;
};

// Owns org.freedesktop.Notifications, numbering what it shows the way a notification server does.
class OwnServer {
 public:
  // Decides whether GetCapabilities lists actions, which is how a client learns that it may send
  // buttons.
  explicit OwnServer(bool actions) : actions_(actions) {}
  bool ok() const { return service_.ok(); }

  // A copy made under the lock, because the service's thread appends while the test reads.
  std::vector<Received> received() {
    std::lock_guard guard(lock_);
    return received_;
  }
  // How many notifications are on screen: a replaced one counts once.
  std::size_t on_screen() {
    std::lock_guard guard(lock_);
    return screen_.size();
  }
  // Plays the user's click by broadcasting ActionInvoked from the test's thread. Needs ok() to
  // hold, since without a connection there is nothing to send on. The flush makes sure that the
  // signal has left before this returns.
  void invoke(guint32 id, const std::string& key) {
    GDBusConnection* connection = service_.connection();
    g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, key.c_str()), nullptr);
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  }

 private:
  // Runs on the service's thread. Each branch must answer the invocation, or a caller waiting
  // synchronously would hang until its timeout.
  void on_call(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    if (method == "GetCapabilities") {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&caps, "s", "body");
      if (actions_) g_variant_builder_add(&caps, "s", "actions");
      // Building the reply also ends the builder, so it needs no clearing of its own.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    } else if (method == "Notify") {
      Received r;
      const gchar *app, *icon, *summary, *body;
      GVariantIter* actions = nullptr;
      GVariant* hints = nullptr;
      gint32 timeout = 0;
      // Three kinds of ownership in one call: the & strings are borrowed from the parameters, the
      // actions come as a new iterator to free, and the hints as a new reference to drop.
      g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &r.replaces, &icon, &summary, &body,
                    &actions, &hints, &timeout);
      r.app = app;
      r.summary = summary;
      r.body = body;
      const gchar* action = nullptr;
      while (g_variant_iter_loop(actions, "&s", &action)) r.actions.emplace_back(action);
      g_variant_iter_free(actions);
      const gchar* entry = nullptr;
      // The entry is borrowed from the hints, so it is copied before they are released on the next
      // line.
      if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) r.desktop_entry = entry;
      g_variant_unref(hints);
      {
        std::lock_guard guard(lock_);
        // An id is reused only if this server gave it out before. The first call with 0 gets 1, a
        // second one replacing 1 keeps 1, and another with 0 gets 2. An unknown id to replace gets
        // a fresh number, so 0 is never handed out.
        r.id = r.replaces != 0 && screen_.contains(r.replaces) ? r.replaces : ++next_;
        screen_.insert(r.id);
        // Stored before the reply, so once the caller has its answer, received() includes the
        // call.
        received_.push_back(r);
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", r.id));
    } else if (method == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "own", "tarno", "1", "1.2"));
    } else {
      // CloseNotification declares no output, so an empty reply is the right one.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  bool actions_;
  std::mutex lock_;
  guint32 next_ = 0;
  std::set<guint32> screen_;
  std::vector<Received> received_;
  // Last, so that it stops answering before what it answers with goes.
  testing_support::OwnService service_{
      "org.freedesktop.Notifications", "/org/freedesktop/Notifications", kIntrospection,
      [this](const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
        on_call(method, parameters, invocation);
      }};
};

// Connects the page command, the real D-Bus notifier and the fixture's state. Each test chooses
// the server, or none, by what it constructs.
class NotifierBusTest : public testing::BridgeFixture {
 protected:
  void SetUp() override {
    // Without a bus address nothing here can run, so the tests are skipped rather than failed.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no session bus";
    register_os_integration_commands(registry);
    notifier = linux_platform::make_dbus_notifier();
    services.notifier = notifier.get();
    // Has to come after the notifier is set, as it receives it through the services.
    connect_notification_links(services);
  }
  std::string show(const std::string& args) {
    return testing::json_of(reply_json("show_notification", args));
  }

  std::unique_ptr<Notifier> notifier;
};

TEST_F(NotifierBusTest, FixedTextsAndButtonsKeyedByTheirLinks) {
  OwnServer server(true);
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(show(R"({"kind":"fileOffer","title":"","body":""})"), "true");
  // The title and body from the page stand in for private text; the loop below checks that neither
  // reaches the server.
  EXPECT_EQ(show(R"({"kind":"pairingRequest","title":"clip text","body":"hunter2"})"), "true");
  const auto got = server.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].summary, "Files from your device");
  EXPECT_EQ(got[0].body,
            "One of your devices wants to send you files. Open Tarno to accept or decline.");
  // The list alternates key and label, so these six strings are three actions. The key default
  // stands for a click on the notification itself; the other keys are the links that the buttons
  // open.
  EXPECT_EQ(got[0].actions, (std::vector<std::string>{"default", "Review", "tarno://transfers",
                                                      "Review", "tarno://settings", "Settings"}));
  EXPECT_EQ(got[0].desktop_entry, "com.tarno.desktop");
  EXPECT_EQ(got[1].summary, "Tarno pairing request");
  for (const auto& r : got) {
    for (const auto& text : {r.summary, r.body}) {
      EXPECT_EQ(text.find("clip text"), std::string::npos);
      EXPECT_EQ(text.find("hunter2"), std::string::npos);
    }
  }
  // Kinds are spelled with a small first letter. The wrong spelling is refused before anything is
  // sent, so the server's count stays at two.
  EXPECT_NE(testing::error_of(
                reply_json("show_notification", R"({"kind":"SyncError","title":"","body":""})"))
                .find("unknown variant `SyncError`"),
            std::string::npos);
  EXPECT_EQ(server.received().size(), 2u);
}

TEST_F(NotifierBusTest, ANewerNotificationOfAKindReplacesTheOlder) {
  OwnServer server(true);
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(show(R"({"kind":"syncError","title":"","body":""})"), "true");
  EXPECT_EQ(show(R"({"kind":"syncError","title":"","body":""})"), "true");
  EXPECT_EQ(show(R"({"kind":"fileOffer","title":"","body":""})"), "true");
  const auto got = server.received();
  ASSERT_EQ(got.size(), 3u);
  // The first call gets id 1 and the second names 1 as the one to replace. The file offer is of
  // another kind, so it sends 0 and gets 2: three calls, but two notifications on screen.
  EXPECT_EQ(got[1].replaces, got[0].id);
  EXPECT_EQ(got[2].replaces, 0u);
  EXPECT_EQ(server.on_screen(), 2u);
}

TEST_F(NotifierBusTest, InvokingTheBodyQueuesItsLink) {
  OwnServer server(true);
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(show(R"({"kind":"filesReceived","title":"","body":""})"), "true");
  const guint32 id = server.received().at(0).id;
  // One connection's signals arrive in the order they were sent. By the time the third has queued
  // its link the first two have been dealt with, so a queue of exactly one link shows that they
  // were ignored.
  server.invoke(id + 100, "default");      // not ours: ignored
  server.invoke(id, "tarno://elsewhere");  // not one of its links: ignored
  server.invoke(id, "default");
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  // The click comes in away from this thread, and its effect waits for the main thread. Nothing
  // else here runs the fake one, so the loop has to do so on every turn.
  while (state.os_integration->pending_activations.get().empty() &&
         std::chrono::steady_clock::now() < deadline) {
    main.run_pending();
    std::this_thread::yield();
  }
  EXPECT_EQ(state.os_integration->pending_activations.get(),
            std::vector<std::string>{"tarno://transfers"});
  bool announced = false;
  // Other events may be waiting too, so the announcement is searched for rather than expected at a
  // fixed place.
  for (const auto& e : events.take()) announced = announced || e.event == "activation://pending";
  EXPECT_TRUE(announced);
}

TEST_F(NotifierBusTest, AServerWithoutActionsGetsTitleAndBody) {
  OwnServer server(false);
  ASSERT_TRUE(server.ok());
  // Asked directly because the page command answers true both with and without buttons; only the
  // notifier's own result tells them apart.
  EXPECT_EQ(notifier->show(notification_of(NotificationKind::SyncError)), NotifyResult::ShownPlain);
  EXPECT_EQ(show(R"({"kind":"syncError","title":"","body":""})"), "true");
  const auto got = server.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].actions.empty());
  EXPECT_EQ(got[0].summary, "Tarno sync needs attention");
}

TEST_F(NotifierBusTest, NoServerIsFalse) {
  // No server is constructed, so nobody owns the name. The page gets a plain false, not an error.
  EXPECT_EQ(show(R"({"kind":"fileOffer","title":"","body":""})"), "false");
}

// The smoke run against a real notification server: dunst on the test display.
TEST_F(NotifierBusTest, DunstShowsIt) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display for dunst";
  const char* dunst = "/usr/bin/dunst";
  if (::access(dunst, X_OK) != 0) GTEST_SKIP() << "dunst is not installed";
  pid_t pid = 0;
  // posix_spawn wants a list of non-const pointers that ends with a null; it does not write to the
  // strings.
  char* argv[] = {const_cast<char*>(dunst), nullptr};
  ASSERT_EQ(posix_spawn(&pid, dunst, nullptr, nullptr, argv, environ), 0);
  // dunst takes the name when it is ready; until then nothing answers.
  std::string answer = "false";
  // Asks again every 100 ms until dunst answers, and gives up after kWait so that a dunst that
  // never comes up fails the test.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (answer != "true" && std::chrono::steady_clock::now() < deadline) {
    answer = show(R"({"kind":"fileOffer","title":"","body":""})");
    if (answer != "true") std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(answer, "true");
  // Shown rather than ShownPlain: dunst lists actions among its capabilities, so the buttons went
  // along.
  EXPECT_EQ(notifier->show(notification_of(NotificationKind::FileOffer)), NotifyResult::Shown);
  ::kill(pid, SIGTERM);
  // Collects the ended process, so that dunst is gone and no zombie is left when the test returns.
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace
}  // namespace tarno
