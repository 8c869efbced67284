// Keys typed into a window that takes the keyboard while its page loads (the strip's): held until
// the page says it is ready, then given to it in order after the events held for it; dropped when
// the window loses the focus first. Runs on an Xvfb of its own.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "../support/shell_loop.h"
#include "app/log_commands.h"
#include "bridge/dispatcher.h"
#include "bridge/registry.h"
#include "core/diagnostic_log.h"
#include "shell/gtk_main_thread.h"
#include "shell/shell.h"
#include "state/lan_state.h"

namespace tarno {
namespace {

using testing::logged;
using testing::pump_until;

// Notes the events and keys it hears in order and reports them at Enter.
constexpr const char* kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>keys</title></head><body><script>
const heard = [];
function report(line) {
  return window.webkit.messageHandlers.tarno.postMessage(
      window.__TARNO_SHELL__.messageKey + '\nrecord_support_line\n' + JSON.stringify({line}));
}
addEventListener('keydown', (event) => {
  heard.push(event.key);
  if (event.key === 'Enter') report('heard:' + JSON.stringify(heard));
});
window.__TARNO_BRIDGE__ = {
  deliver(name) { heard.push(name); },
  channel() {},
};
window.webkit.messageHandlers.tarno
    .postMessage(window.__TARNO_SHELL__.messageKey + '\n__bridge_ready\n{}')
    .then(() => report('ready'));
</script></body></html>
)html";

class PageKeysShell : public ::testing::Test {
 protected:
  // The shell drops held keys when its window loses the keyboard focus, and a window of another
  // program on a shared display can take it at any moment: this suite gets a display of its own
  // unless the program already opened one.
  static void SetUpTestSuite() {
    if (testing::private_xvfb_pid() != 0 || gdk_display_get_default() != nullptr) return;
    unsetenv("DISPLAY");
    ASSERT_GT(testing::start_private_xvfb_if_needed(), 0) << "Xvfb did not start";
  }

  void SetUp() override {
    int argc = 0;
    ASSERT_TRUE(gtk_init_check(&argc, nullptr)) << "no display";
    reset_diagnostic_rings_for_tests();
    register_log_commands(registry);
    shell.set_dispatcher([this](CommandCall& call) { return dispatch_command(services, call); });
    shell.set_window_event_handler([](const std::string&, WindowEvent) { return true; });
    shell.serve_extra_asset("/keys.html", "text/html", kPage);
    shell::WindowConfig config;
    config.label = "strip";
    config.page = "keys.html";
    config.width = 300;
    config.height = 200;
    config.load_at_start = false;
    config.keys_wait_for_page = true;
    shell.create_window(config);
    // Shown: the page starts loading, and the window takes the keys from here on.
    shell.show("strip");
    window_ = find_window();
    ASSERT_NE(window_, nullptr);
    gtk_widget_grab_focus(gtk_bin_get_child(GTK_BIN(window_)));
  }

  static GtkWidget* find_window() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
      if (gtk_widget_get_visible(GTK_WIDGET(item->data))) found = GTK_WIDGET(item->data);
    }
    g_list_free(windows);
    return found;
  }

  // A press and release of the key, as the keyboard would send them to the window.
  void type(guint keyval) {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
    for (const GdkEventType kind : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* event = gdk_event_new(kind);
      event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window_)));
      event->key.send_event = TRUE;
      event->key.time = GDK_CURRENT_TIME;
      event->key.keyval = keyval;
      event->key.hardware_keycode = count > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
      gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    g_free(keys);
  }

  void leave() {
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window_)));
    event->focus_change.send_event = TRUE;
    event->focus_change.in = FALSE;
    gtk_widget_event(window_, event);
    gdk_event_free(event);
  }

  Runtime runtime{2, 2};
  AppState state{nullptr};
  LlmState llm;
  shell::GtkMainThread main_thread;
  shell::Shell shell{main_thread, "linux"};
  bridge::CommandRegistry registry;
  Services services{state, llm, runtime, main_thread, shell, shell, &registry};
  GtkWidget* window_ = nullptr;
};

TEST_F(PageKeysShell, KeysTypedWhileThePageLoadsReachItAfterItsHeldEvents) {
  // All before the loop has turned once: the page cannot have loaded yet.
  shell.emit_to("strip", "test://interactive", "true");
  for (const guint key : {GDK_KEY_a, GDK_KEY_b, GDK_KEY_Return}) type(key);
  std::string heard;
  ASSERT_TRUE(pump_until([&] { return logged("heard:", &heard); }));
  EXPECT_EQ(nlohmann::json::parse(heard),
            nlohmann::json::array({"test://interactive", "a", "b", "Enter"}));
}

TEST_F(PageKeysShell, KeysHeldForAWindowTheUserLeftAreDropped) {
  for (const guint key : {GDK_KEY_a, GDK_KEY_Return}) type(key);
  leave();
  ASSERT_TRUE(pump_until([] { return logged("ready"); }));
  // Once ready, keys pass straight through.
  for (const guint key : {GDK_KEY_z, GDK_KEY_Return}) type(key);
  std::string heard;
  ASSERT_TRUE(pump_until([&] { return logged("heard:", &heard); }));
  EXPECT_EQ(nlohmann::json::parse(heard), nlohmann::json::array({"z", "Enter"}));
}

}  // namespace
}  // namespace tarno
