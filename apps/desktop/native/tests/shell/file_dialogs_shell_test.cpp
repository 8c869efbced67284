// Page downloads and file inputs through a real web view, with the file dialogs played by a fake:
// a download is offered in the Downloads folder under the name the page suggested and lands where
// the dialog said; cancelling saves nothing; a file input gets the files the dialog chose. Runs
// under the display in DISPLAY, or starts its own Xvfb when there is none.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "../support/shell_loop.h"
#include "app/log_commands.h"
#include "bridge/dispatcher.h"
#include "bridge/registry.h"
#include "core/diagnostic_log.h"
#include "platform/fake/fake_file_dialogs.h"
#include "shell/gtk_main_thread.h"
#include "shell/shell.h"
#include "state/lan_state.h"

namespace tarno {
namespace {

using testing::logged;
using testing::pump_until;

namespace fs = std::filesystem;

// Saves a text file the way the pages do, then offers a file input that fills the whole window;
// it reports the files the input received.
constexpr const char* kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>dialogs</title>
<style>html,body{margin:0}input{position:fixed;inset:0;width:100vw;height:100vh;opacity:0}</style>
</head><body><input id="pick" type="file" accept="application/json,text/plain" multiple><script>
function report(line) {
  return window.webkit.messageHandlers.tarno.postMessage(
      window.__TARNO_SHELL__.messageKey + '\nrecord_support_line\n' + JSON.stringify({line}));
}
function save(name, text) {
  const url = URL.createObjectURL(new Blob([text], {type: 'text/plain'}));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}
document.getElementById('pick').addEventListener('change', async (event) => {
  const files = [...event.target.files];
  const texts = await Promise.all(files.map((f) => f.text()));
  report('picked:' + JSON.stringify(files.map((f, i) => f.name + '=' + texts[i])));
});
window.__TARNO_BRIDGE__ = {
  deliver(name, payload) {
    if (name === 'test://save') save(payload.name, payload.text);
  },
  channel() {},
};
window.webkit.messageHandlers.tarno
    .postMessage(window.__TARNO_SHELL__.messageKey + '\n__bridge_ready\n{}')
    .then(() => report('ready'));
</script></body></html>
)html";

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class FileDialogsShell : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTK's chooser reaches for the session bus and the virtual file systems; without a bus GIO
    // would start one bound to the display, which outlives the test and takes it down at exit.
    setenv("GIO_USE_VFS", "local", 1);
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    int argc = 0;
    ASSERT_TRUE(gtk_init_check(&argc, nullptr)) << "no display";
    home_ = fs::temp_directory_path() / ("tarno-dialogs-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / ".config");
    std::ofstream(home_ / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    reset_diagnostic_rings_for_tests();
  }
  void TearDown() override { fs::remove_all(home_); }

  // A primary-button press and release at a point of the web view, as the pointer would make.
  static void click_page(double x, double y) {
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
      GtkWidget* view = gtk_bin_get_child(GTK_BIN(item->data));
      if (!view || !gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
      GdkWindow* target = gtk_widget_get_window(view);
      GdkDevice* pointer =
          gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
      for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(target));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = x;
        event->button.y = y;
        event->button.button = 1;
        gdk_event_set_device(event, pointer);
        gtk_main_do_event(event);
        gdk_event_free(event);
      }
    }
    g_list_free(windows);
  }

  fs::path home_;
};

// The test page in a real web view of the shell, with the page's log command; `dialogs` null
// leaves GTK's own choosers.
struct DialogPage {
  explicit DialogPage(FileDialogs* dialogs) {
    if (dialogs != nullptr) shell.set_file_dialogs(dialogs);
    register_log_commands(registry);
    shell.set_dispatcher([this](CommandCall& call) { return dispatch_command(services, call); });
    shell.set_window_event_handler([](const std::string&, WindowEvent) { return true; });
    shell.serve_extra_asset("/dialogs.html", "text/html", kPage);
    shell::WindowConfig config;
    config.label = "main";
    config.page = "dialogs.html";
    config.width = 400;
    config.height = 300;
    shell.create_window(config);
    shell.show("main");
  }
  Runtime runtime{2, 2};
  AppState state{nullptr};
  LlmState llm;
  shell::GtkMainThread main_thread;
  shell::Shell shell{main_thread, "linux"};
  bridge::CommandRegistry registry;
  Services services{state, llm, runtime, main_thread, shell, shell, &registry};
};

TEST_F(FileDialogsShell, DownloadsAskWhereAndFileInputsGetTheChosenFiles) {
  fake::FakeFileDialogs dialogs;
  DialogPage page(&dialogs);
  auto& shell = page.shell;
  ASSERT_TRUE(pump_until([] { return logged("ready"); }));

  const fs::path chosen = home_ / "chosen.txt";
  dialogs.answer_save(chosen.string());
  auto save = [&](const std::string& name, const std::string& text) {
    shell.emit_to("main", "test://save", nlohmann::json{{"name", name}, {"text", text}}.dump());
  };
  save("../notes.txt", "hello from a page");
  ASSERT_TRUE(pump_until([&] { return read_file(chosen) == "hello from a page"; }));
  ASSERT_EQ(dialogs.saves().size(), 1u);
  EXPECT_EQ(dialogs.saves()[0].label, "main");
  EXPECT_EQ(dialogs.saves()[0].request.folder, (home_ / "Fetched").string());
  EXPECT_EQ(dialogs.saves()[0].request.suggested_name, "notes.txt");

  // Cancelled: nothing is written anywhere.
  dialogs.answer_save(std::nullopt);
  save("second.txt", "not wanted");
  ASSERT_TRUE(pump_until([&] { return dialogs.saves().size() == 2; }));
  // A later save lands; the cancelled one, answered before it, never does.
  const fs::path third = home_ / "third.txt";
  dialogs.answer_save(third.string());
  save("third.txt", "third");
  ASSERT_TRUE(pump_until([&] { return read_file(third) == "third"; }));
  for (const auto& entry : fs::recursive_directory_iterator(home_)) {
    EXPECT_EQ(entry.path().filename().string().find("second"), std::string::npos) << entry.path();
  }

  // A press on the file input: the open dialog is asked, and the page reads what it chose.
  const fs::path picked = home_ / "picked.json";
  std::ofstream(picked) << "{\"kind\":\"tarno.snippets\"}";
  dialogs.answer_open({picked.string()});
  click_page(50, 50);
  std::string files;
  ASSERT_TRUE(pump_until([&] { return logged("picked:", &files); }));
  EXPECT_EQ(nlohmann::json::parse(files),
            nlohmann::json::array({"picked.json={\"kind\":\"tarno.snippets\"}"}));
  ASSERT_EQ(dialogs.opens().size(), 1u);
  EXPECT_TRUE(dialogs.opens()[0].request.multiple);
  EXPECT_EQ(dialogs.opens()[0].request.mime_types,
            (std::vector<std::string>{"application/json", "text/plain"}));
}

// GTK's own chooser (no portal on a bare X display: the in-process dialog): it opens over the
// window in the Downloads folder with the page's name, and accepting it saves the file there.
TEST_F(FileDialogsShell, GtksSaveDialogOpensInDownloadsWithTheSuggestedName) {
  DialogPage page(nullptr);
  auto& shell = page.shell;
  ASSERT_TRUE(pump_until([] { return logged("ready"); }));
  shell.emit_to("main", "test://save",
                nlohmann::json{{"name", "tarno-all-clips.txt"}, {"text", "from GTK"}}.dump());

  GtkFileChooser* chooser = nullptr;
  ASSERT_TRUE(pump_until([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
        chooser = GTK_FILE_CHOOSER(item->data);
    }
    g_list_free(windows);
    return chooser != nullptr;
  }));
  gchar* name = gtk_file_chooser_get_current_name(chooser);
  EXPECT_STREQ(name, "tarno-all-clips.txt");
  g_free(name);
  const fs::path folder = home_ / "Fetched";
  // The folder is applied as the dialog maps; wait for it rather than for time.
  ASSERT_TRUE(pump_until([&] {
    gchar* current = gtk_file_chooser_get_current_folder(chooser);
    const bool there = current && folder == fs::path(current);
    g_free(current);
    return there;
  }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(pump_until([&] { return read_file(folder / "tarno-all-clips.txt") == "from GTK"; }));
}

}  // namespace
}  // namespace tarno
