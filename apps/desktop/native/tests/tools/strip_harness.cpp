// Drives the strip and heads-up windows on the real X server named by DISPLAY: the shell's real
// windows (the application's three window configurations), the X11 key grabs and the X11 desktop;
// the rest is in memory. One JSON request per line on standard input, one answer line on standard
// output, as the paste harness:
//
// Request: {"id": n, "command": name, "args": {...}, "window": label (default "main")}
// Output:  {"id": n, "ok": value} | {"id": n, "error": "..."}
//
// Besides the bridge's commands it answers "__strip" ({"visible", "passive", "focused"}) and
// "__toast" ({"shown", "pending", "hit": {"width", "height", "top"} or null}). The process ends
// when its standard input does.
//
// The main and strip windows load small pages of the harness's own: the application's pages push
// their settings when they load (the heads-up display off, the strip focused), which would undo
// what a test asked for. The toast window loads the real heads-up page, which pushes nothing: it
// sizes and shows its window through `resize_hud` as in the application.
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/builtin_commands.h"
#include "app/context.h"
#include "bridge/dispatcher.h"
#include "hotkeys/hotkeys.h"
#include "hud/hud_state.h"
#include "platform/linux/desktop_x11.h"
#include "platform/linux/hotkeys_x11.h"
#include "runtime/runtime.h"
#include "shell/gtk_main_thread.h"
#include "shell/shell.h"
#include "state/app_state.h"
#include "strip/strip.h"
#include "support/harness_main_thread.h"
#include "windows/windows.h"

namespace tarno {
namespace {

using harness::line_of;

void print(const std::string& line) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  std::cout << line << "\n";
  std::cout.flush();
}

void print_reply(std::int64_t id, const CallReply& reply) {
  const std::string head = "{\"id\":" + std::to_string(id) + ",";
  if (const auto* json = std::get_if<JsonReply>(&reply)) {
    print(head + "\"ok\":" + json->text + "}");
  } else if (const auto* error = std::get_if<ErrorReply>(&reply)) {
    print(head + "\"error\":" + nlohmann::json(error->message).dump() + "}");
  } else {
    print(head + "\"error\":\"harness: bytes reply\"}");
  }
}

void handle(Services& services, const std::string& line) {
  const auto request = nlohmann::json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object() || !request.contains("command") ||
      !request["command"].is_string()) {
    print_reply(-1, ErrorReply{"harness: request is not {\"command\": ...}"});
    return;
  }
  const std::int64_t id = request.value("id", std::int64_t{-1});
  const std::string name = request["command"];
  if (name == "__strip") {
    const auto passive = strip_is_passive(services);
    print_reply(id, JsonReply{line_of({{"visible", services.state.strip_visible.load()},
                                       {"passive", passive.value_or(false)},
                                       {"focused", services.windows.is_focused(kStripLabel)}})});
    return;
  }
  if (name == "__toast") {
    // The panel's size is known only from a `resize_hud`.
    nlohmann::json hit = nullptr;
    if (const auto size = services.state.hud->hit_size.get()) {
      hit = {{"width", size->first},
             {"height", size->second},
             {"top", services.state.hud->hit_top.get().value_or(0)}};
    }
    print_reply(id, JsonReply{line_of({{"shown", services.state.toast_visible.load()},
                                       {"pending", services.state.hud->message.get().has_value()},
                                       {"hit", hit}})});
    return;
  }
  CommandCall call{name,
                   JsonBody{request.contains("args") ? line_of(request["args"]) : "{}"},
                   {},
                   request.value("window", std::string("main")),
                   Responder([id](CallReply reply) { print_reply(id, reply); }),
                   1};
  if (!dispatch_command(services, call)) {
    call.responder.respond(ErrorReply{"harness: no command " + name});
  }
}

int run() {
  std::ios::sync_with_stdio(false);
  // Reading a request would otherwise flush the answers' stream first, outside the lock that
  // keeps each printed line whole, while another thread prints.
  std::cin.tie(nullptr);
  if (!shell::init_toolkit()) {
    std::cerr << "strip_harness: cannot open the display\n";
    return 1;
  }
  auto desktop = linux_platform::make_x11_desktop();
  auto hotkeys = linux_platform::make_x11_hotkeys();
  if (!desktop || !hotkeys) {
    std::cerr << "strip_harness: cannot open the display\n";
    return 1;
  }
  Runtime runtime;
  AppState state(nullptr);
  LlmState llm;
  const AppContext context = create_generated_context();
  shell::GtkMainThread main_thread;
  shell::Shell shell(main_thread, context.platform);
  Services services{state, llm, runtime, main_thread, shell, shell, &builtin_commands()};
  services.foreground = desktop.get();
  services.keys = desktop.get();
  services.hotkeys = hotkeys.get();
  install_global_shortcut_handler(services);
  shell.set_dispatcher([&services](CommandCall& call) { return dispatch_command(services, call); });
  shell.set_window_event_handler([&services](const std::string& label, WindowEvent event) {
    if (label == kStripLabel) {
      on_strip_window_event(services, event);
      return true;
    }
    return handle_window_event(services, label, event);
  });
  shell.set_content_policy(context.content_policy);
  shell.set_access_list(context.access);
  for (const char* page : {"/main.html", "/strip.html"}) {
    shell.serve_extra_asset(page, "text/html",
                            "<!doctype html><html><body style=\"background:#345\">"
                            "<script>window.webkit.messageHandlers.tarno.postMessage("
                            "window.__TARNO_SHELL__.messageKey + \"\\n__bridge_ready\\n{}\");"
                            "</script></body></html>");
  }
  for (const auto& window : context.windows) shell.create_window(window);
  // The four defaults, as the pages register them from the settings.
  const std::pair<HotkeyRole, const char*> defaults[] = {
      {HotkeyRole::Summon, kDefaultSummonAccelerator},
      {HotkeyRole::PastePlain, kDefaultPastePlainAccelerator},
      {HotkeyRole::CreateClip, kDefaultCreateClipAccelerator},
      {HotkeyRole::StartStack, kDefaultStartStackAccelerator}};
  for (const auto& [role, accelerator] : defaults)
    (void)register_hotkey(services, role, accelerator);

  std::thread reader([&services, &shell] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      shell::post_to_main_loop([&services, line] { handle(services, line); });
    }
    shell::post_to_main_loop([&shell] { shell.quit(); });
  });
  print("{\"ready\":true}");
  shell.run();
  reader.join();
  main_thread.close();
  runtime.shutdown();
  return 0;
}

}  // namespace
}  // namespace tarno

int main() {
  return tarno::run();
}
