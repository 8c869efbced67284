// The shell's insides, shared by its parts: the page scheme (page_scheme.cpp), the frameless
// window handling (frameless_window.cpp), the delivery of events (delivery.cpp) and the windows
// themselves (shell.cpp). Only the shell's own files include it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/file_dialogs.h"
#include "shell/assets.h"
#include "shell/delivery_queue.h"
#include "shell/shell.h"

namespace tarno::shell {

inline constexpr std::string_view kIpcPrefix = "/__ipc/";
inline constexpr std::string_view kPageOrigin = "tarno-app://localhost";
inline constexpr std::size_t kMaxBody = 512u * 1024u * 1024u;
inline constexpr std::size_t kMaxHeldKeys = 1024;

// The text as a JavaScript string literal.
std::string js_string(std::string_view text);

// 128 random bits as hex, the key of a run's script messages.
std::string random_message_key();

struct Shell::Window {
  WindowConfig config;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  DeliveryQueue deliveries;  // scripts waiting for the page to say it is ready
  bool minimized = false;
  bool page_requested = false;  // its page load has been started
  bool edge_cursor = false;
  // The custom title bar's regions the page reported; kept with the window they belong to.
  std::optional<CaptionRegions> caption;
  // Key presses and releases waiting for the page (`keys_wait_for_page`), in the order typed.
  std::vector<std::unique_ptr<GdkEvent, void (*)(GdkEvent*)>> held_keys;
  // The last primary-button press on the page: a drag-out the page asks for starts from it.
  std::unique_ptr<GdkEvent, void (*)(GdkEvent*)> last_press{nullptr, gdk_event_free};
  bool dragging_out = false;
  // A drag of files from another application over the page (file_drops.cpp), and its paths.
  GdkDragContext* drop_context = nullptr;
  std::vector<std::string> drop_paths;
  bool drop_leave_pending = false;
};

struct Shell::Impl {
  Impl(MainThread& main, std::string platform)
      : main_thread(main), platform_name(std::move(platform)), message_key(random_message_key()) {}
  MainThread& main_thread;
  std::string platform_name;
  // Script messages reach every frame of a page, fetch to our scheme only our own origin; the
  // key, told to the top frame alone, keeps a frame of another origin from calling commands.
  std::string message_key;
  WebKitWebContext* context = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  Dispatcher dispatcher;
  WindowEventHandler event_handler;
  Shell* owner = nullptr;
  std::map<std::string, Asset, std::less<>> extra_assets;
  std::optional<ContentPolicy> content_policy;
  std::vector<std::string> injected_script_hashes;
  std::optional<AccessList> access;
  UrlOpener opener;
  UpdaterPlugin updater;
  std::vector<std::string> start_links;
  std::string start_settings;  // a JSON object, or empty
  bool hardware_acceleration = false;
  // The window a WebDriver session drives, and the browser it names (automation.cpp); none
  // unless a test build allowed automation.
  std::string automation_label;
  std::string automation_name;
  std::string automation_version;
  WebKitWebView* first_view = nullptr;  // the others are related to it: one web process
  // The dialogs behind page downloads and file inputs (file_dialogs_gtk.cpp); GTK's own unless
  // a test gave others.
  std::unique_ptr<FileDialogs> own_dialogs;
  FileDialogs* dialogs = nullptr;
  // The user's Downloads folder, read once.
  std::string downloads;
  // The current page load of each window, readable from any thread for channel sends.
  std::mutex pages_lock;
  std::map<std::string, std::uint64_t, std::less<>> pages;

  Window* find(std::string_view label) {
    const auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  Window* find(WebKitWebView* view) {
    for (auto& [_, w] : windows) {
      if (w->view == view) return w.get();
    }
    return nullptr;
  }

  // The page scheme (page_scheme.cpp): assets, command calls and the window operations.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  void handle_request(WebKitURISchemeRequest* request);
  void handle_ipc(WebKitURISchemeRequest* request, std::string name);
  // The framework's own calls, then the application's commands; both transports end here.
  void route(Window& window, CommandCall& call);
  CallReply window_operation(Window& window, const CommandCall& call);
  // The drag-out plug-in (drag_out.cpp): a file dragged from the window to other applications,
  // answered when the drag ends.
  void start_drag_out(Window& window, CommandCall& call);
  // Files dragged onto the page from other applications, told to it with their paths
  // (file_drops.cpp).
  void forward_file_drops(Window& window);
  void tell_file_drop(Window& window, std::string_view type, int x, int y);
  static gboolean on_drop_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint,
                                 gpointer data);
  static void on_drop_data(GtkWidget*, GdkDragContext* context, gint, gint,
                           GtkSelectionData* selection, guint, guint, gpointer data);
  static void on_drop_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data);
  static gboolean on_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint,
                          gpointer data);
  bool allowed(const Window& window, std::string_view operation) const {
    return !access || access->allows(window.config.label, operation);
  }
  void load_page(Window& window);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer);
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                        gpointer);
  // Page downloads and file inputs through the file dialogs (file_dialogs_gtk.cpp).
  FileDialogs& file_dialogs();
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data);
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data);
  static gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request,
                                      gpointer data);

  // JSON calls by script message with a reply (script_messages.cpp).
  struct MessageTarget {
    Impl* impl;
    Window* window;
  };
  static void listen_for_messages(WebKitUserContentManager* content, MessageTarget target);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data);
  void handle_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply);

  // Delivery into the pages (delivery.cpp).
  // Answers how many held deliveries it ran.
  std::size_t mark_ready(Window& window);
  void deliver_now_or_queue(Window& window, std::string script, std::uint64_t page);
  void page_started(Window& window);
  static void run_script(Window& window, const std::string& script);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);

  // Window events (shell.cpp).
  static Impl* impl_of(Window* window);
  static bool notify(Window* window, WindowEvent event);
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data);
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data);
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data);

  // The frameless main window (frameless_window.cpp): resize edges and the page's caption.
  static std::optional<GdkWindowEdge> edge_at(Window* window, double x, double y);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data);
  static void toggle_maximized(GtkWindow* gtk_window);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data);
};

}  // namespace tarno::shell
