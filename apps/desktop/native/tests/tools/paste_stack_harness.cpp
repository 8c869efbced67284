// Drives the paste stack on the real X server named by DISPLAY: the X11 key grabs, desktop,
// keyboard and clipboard; the rest is in memory. Its own thread is the main thread and keeps
// running posted work (a step's keystroke) while it waits for requests. One JSON request per line
// on standard input; answers and the core's events come as lines on standard output:
//
// Request: {"id": n, "command": name, "args": {...}}
// Output:  {"id": n, "ok": value} | {"id": n, "error": "..."} | {"event": name, "payload": value}
//
// Besides the bridge's commands it answers "__remember_paste_target" (the application in front
// becomes the paste target; answers its executable). The process serves what it put on the
// clipboard until its standard input ends.
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/builtin_commands.h"
#include "bridge/dispatcher.h"
#include "hotkeys/hotkeys.h"
#include "paste_stack/paste_stack_state.h"
#include "paste_target/paste_target.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/clipboard_x11.h"
#include "platform/linux/desktop_x11.h"
#include "platform/linux/hotkeys_x11.h"
#include "runtime/runtime.h"
#include "state/app_state.h"
#include "support/harness_main_thread.h"

namespace tarno {
namespace {

using harness::HarnessMainThread;
using harness::line_of;

void print(const std::string& line) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  std::cout << line << "\n";
  std::cout.flush();
}

void print_reply(std::int64_t id, const CallReply& reply) {
  const std::string line = harness::reply_line(reply);
  print("{\"id\":" + std::to_string(id) + "," + line.substr(1));
}

// Every event goes to standard output as it is sent.
class PrintedEvents final : public EventSink {
 public:
  void emit_all(std::string_view event, std::string payload_json) override {
    print("{\"event\":" + nlohmann::json(std::string(event)).dump() +
          ",\"payload\":" + payload_json + "}");
  }
  void emit_to(std::string_view, std::string_view event, std::string payload_json) override {
    emit_all(event, std::move(payload_json));
  }
  bool channel_send(std::string_view, const PageChannel&, std::string) override { return false; }
};

void handle(Services& services, const std::string& line) {
  const auto request = nlohmann::json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object() || !request.contains("command") ||
      !request["command"].is_string()) {
    print_reply(-1, ErrorReply{"harness: request is not {\"command\": ...}"});
    return;
  }
  const std::int64_t id = request.value("id", std::int64_t{-1});
  const std::string name = request["command"];
  if (name == "__remember_paste_target") {
    remember_paste_target(services);
    const auto target = services.state.paste_target.get();
    print_reply(id, JsonReply{line_of(target ? nlohmann::json(*target) : nlohmann::json())});
    return;
  }
  CommandCall call{name,   JsonBody{request.contains("args") ? line_of(request["args"]) : "{}"}, {},
                   "main", Responder([id](CallReply reply) { print_reply(id, reply); }),         1};
  if (!dispatch_command(services, call)) {
    call.responder.respond(ErrorReply{"harness: no command " + name});
  }
}

int run() {
  std::ios::sync_with_stdio(false);
  // Reading a request would otherwise flush the answers' stream first, outside the lock that
  // keeps each printed line whole, while another thread prints.
  std::cin.tie(nullptr);
  HarnessMainThread main_thread;
  auto desktop = linux_platform::make_x11_desktop();
  auto hotkeys = linux_platform::make_x11_hotkeys();
  if (!desktop || !hotkeys) {
    std::cerr << "paste_stack_harness: cannot open the display\n";
    return 1;
  }
  auto clipboard = linux_platform::open_x11_clipboard();
  if (!clipboard) {
    std::cerr << "paste_stack_harness: " << clipboard.error() << "\n";
    return 1;
  }
  Runtime runtime;
  AppState state(nullptr);
  LlmState llm;
  PrintedEvents events;
  fake::FakeWindows windows;
  Services services{state, llm, runtime, main_thread, events, windows, &builtin_commands()};
  services.foreground = desktop.get();
  services.keys = desktop.get();
  services.hotkeys = hotkeys.get();
  services.clipboard = clipboard->get();
  install_global_shortcut_handler(services);

  std::atomic<bool> ended{false};
  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      main_thread.post([&services, line] { handle(services, line); });
    }
    ended = true;
    main_thread.notify();
  });
  print("{\"ready\":true}");
  while (!main_thread.pump_until([&] { return ended.load(); }, std::chrono::hours(1))) {
  }
  reader.join();
  // A step still running finishes against the services it was given.
  while (state.paste_stack->step_busy.load()) {
    main_thread.pump_until([] { return false; }, std::chrono::milliseconds(50));
  }
  runtime.shutdown();
  return 0;
}

}  // namespace
}  // namespace tarno

int main() {
  return tarno::run();
}
