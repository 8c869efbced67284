// Our desktop application framework: GTK windows holding web views that load the embedded pages
// over the secure `tarno-app` scheme, command calls from the pages, and events into them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/command_call.h"
#include "core/event_sink.h"
#include "core/main_thread.h"
#include "platform/file_dialogs.h"
#include "platform/window_host.h"
#include "shell/access_list.h"
#include "shell/content_policy.h"

namespace tarno::shell {

inline constexpr const char* kPageScheme = "tarno-app";

struct WindowConfig {
  std::string label;
  std::string page;  // e.g. "main.html"
  std::string title;
  int width = 800;
  int height = 600;
  bool decorated = true;
  bool resizable = true;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  bool skip_taskbar = false;
  bool always_on_top = false;
  bool transparent = false;
  bool centred = false;
  bool takes_focus = true;  // whether showing it takes the keyboard focus
  bool focusable = true;    // whether it can receive the focus at all
  bool visible = false;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool shadow = true;      // the system drop shadow
  bool file_drops = true;  // files dropped from the desktop reach the page
  // The page is also told of files dragged over it with their paths ("tarno://file-drop").
  bool forwards_file_drops = false;
  // Loads the page when the window is created; otherwise when it is first shown. Until then the
  // window's page does not exist, and events sent to every window pass it by.
  bool load_at_start = true;
  // Keys typed into the window before its page has said it is ready are held and given to the
  // page then: for a window that takes the keyboard while its page is still loading.
  bool keys_wait_for_page = false;
};

// Opens a link with the system's default handler; answers whether it could.
using UrlOpener = std::function<bool(const std::string& url)>;

// The updater plug-in: whether the build has an update feed, and a check that answers through
// the responder from a thread of its own (null, the offered update, or the failure's sentence).
struct UpdaterPlugin {
  std::function<bool()> has_feed;
  std::function<void(Responder responder)> check;
};

// Takes a call and answers true, or leaves it and answers false for a name that is not a command
// (the shell then answers "Command {name} not found").
using Dispatcher = std::function<bool(CommandCall&)>;
// Hears every window event; for a close request, answering false keeps the window.
using WindowEventHandler = std::function<bool(const std::string& label, WindowEvent event)>;

class Shell final : public WindowHost, public EventSink {
 public:
  Shell(MainThread& main_thread, std::string platform_name);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  void set_dispatcher(Dispatcher dispatcher);
  // Serves `content` at `path` ("/test.html") ahead of the embedded pages; for test programs that
  // load pages of their own. Main thread only.
  void serve_extra_asset(std::string path, std::string mime, std::string content);
  void set_window_event_handler(WindowEventHandler handler);
  // Sent with every embedded page, with the hash sources of the scripts the shell injects added
  // to script-src. Without one, pages carry no policy. Main thread only.
  void set_content_policy(ContentPolicy policy);
  // The framework operations each window's page may call. Without one, every operation is open
  // (test programs); the application always sets it. Main thread only.
  void set_access_list(AccessList access);
  // The system's link opener; the shell has checked the link's scheme before calling it.
  void set_url_opener(UrlOpener opener);
  // The updater behind `__updater_has_feed` and `__updater_check`; without one the build has no
  // feed. Main thread only.
  void set_updater(UpdaterPlugin updater);
  // The links of our scheme the process was started with, which the main page reads once through
  // the deep-link operation `__deep_link_get_current`. Main thread only.
  void set_start_links(std::vector<std::string> links);
  // A JSON object every page finds as `settings` among the facts the shell gives it before its
  // first script runs; none when empty. Set before the first window. Main thread only.
  void set_start_settings(std::string json_object);
  // The dialogs page downloads and file inputs ask; GTK's own file chooser unless given (tests).
  // The shell does not own them. Main thread only.
  void set_file_dialogs(FileDialogs* dialogs);
  // The dialogs in use now (those given, else GTK's). Main thread only.
  FileDialogs& file_dialogs();
  // Whether the web views draw through the GPU; set before the first window. Off by default.
  void set_hardware_acceleration(bool enabled);
  // Lets a WebDriver session, reaching the web engine through its inspector server, drive the
  // window `label`: that window's web view is made controlled by automation, and the session's
  // request for a browsing context gets it, the window shown. The session names the browser
  // `name` `version` ("1.2.3"). Only test builds call it; set before that window is created.
  // Main thread only.
  void allow_automation(std::string label, std::string name, std::string version);
  // Creates the window and, unless it waits for its first show, starts loading its page. Every
  // window shares one web process. Main thread only.
  void create_window(const WindowConfig& config);
  // The window's inner size in logical pixels; absent for an unknown label.
  std::optional<std::pair<int, int>> inner_size(std::string_view label) const;
  // Asks the web views to give back memory they can rebuild (caches); for a window that stays
  // hidden.
  bool release_memory(std::string_view label) override;
  bool load_page(std::string_view label) override;

  // WindowHost
  bool show(std::string_view label) override;
  bool hide(std::string_view label) override;
  bool exists(std::string_view label) const override;
  bool is_visible(std::string_view label) const override;
  bool is_minimized(std::string_view label) const override;
  bool unminimize(std::string_view label) override;
  bool set_decorated(std::string_view label, bool decorated) override;
  bool apply_icon(std::string_view label) override;
  bool set_dark_frame(std::string_view label, bool dark) override;
  bool set_caption_regions(std::string_view label, const CaptionRegions& regions) override;
  std::optional<CaptionRegions> caption_regions(std::string_view label) const override;
  bool show_without_focus(std::string_view label) override;
  bool focus(std::string_view label) override;
  bool is_focused(std::string_view label) const override;
  std::optional<PhysicalRect> outer_rect(std::string_view label) const override;
  bool set_outer_rect(std::string_view label, const PhysicalRect& rect) override;
  double scale_factor(std::string_view label) const override;
  bool set_click_through(std::string_view label, bool on) override;
  std::optional<MonitorInfo> monitor_of(std::string_view label) const override;
  std::optional<MonitorInfo> monitor_at_pointer() const override;
  std::optional<MonitorInfo> primary_monitor() const override;
  std::optional<PhysicalPoint> pointer() const override;

  // EventSink: may be called from any thread.
  void emit_all(std::string_view event, std::string payload_json) override;
  void emit_to(std::string_view label, std::string_view event, std::string payload_json) override;
  bool channel_send(std::string_view label, const PageChannel& channel,
                    std::string message_json) override;

  // Runs the GTK main loop until quit(); main thread only.
  void run();
  void quit() override;

  struct Window;
  struct Impl;

 private:
  // Runs `script` in the window's page once it is ready; `page` 0 means whichever page is loaded,
  // otherwise only that page load.
  void deliver(std::string label, std::string script, std::uint64_t page = 0);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarno::shell
