// Drives the paste commands on the real X server named by DISPLAY: the desktop, the keyboard and
// the clipboard are the Linux backends, everything else is the in-memory fake. One JSON request
// per line on standard input, one answer line on standard output:
//
// Request: {"command": name, "args": {...}, "window": label (default "strip")}
// Output:  {"ok": value} | {"error": "..."}
//
// Besides the bridge's commands it answers "__remember_paste_target" (what showing the main
// window does first: remember the application in front; answers {"target": the remembered
// executable, "window": the window a paste returns to}).
// The process keeps serving what it put on the clipboard until its standard input ends.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/builtin_commands.h"
#include "bridge/dispatcher.h"
#include "paste_target/paste_target.h"
#include "paste_target/paste_target_state.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/clipboard_x11.h"
#include "platform/linux/desktop_x11.h"
#include "runtime/runtime.h"
#include "state/app_state.h"
#include "support/harness_main_thread.h"

namespace tarno {
namespace {

using harness::HarnessMainThread;
using harness::line_of;

constexpr auto kAnswerWait = std::chrono::seconds(30);

void print_reply(const CallReply& reply) {
  std::cout << harness::reply_line(reply) << "\n";
  std::cout.flush();
}

int run() {
  std::ios::sync_with_stdio(false);
  HarnessMainThread main_thread;
  auto desktop = linux_platform::make_x11_desktop();
  if (!desktop) {
    std::cerr << "paste_harness: cannot open the display\n";
    return 1;
  }
  Runtime runtime;
  AppState state(nullptr);
  LlmState llm;
  fake::FakeEvents events;
  fake::FakeWindows windows;
  Services services{state, llm, runtime, main_thread, events, windows, &builtin_commands()};
  services.foreground = desktop.get();
  services.keys = desktop.get();
  auto clipboard = linux_platform::open_x11_clipboard();
  if (!clipboard) {
    std::cerr << "paste_harness: " << clipboard.error() << "\n";
    return 1;
  }
  services.clipboard = clipboard->get();

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const auto request = nlohmann::json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object() || !request.contains("command") ||
        !request["command"].is_string()) {
      print_reply(ErrorReply{"harness: request is not {\"command\": ...}"});
      continue;
    }
    const std::string name = request["command"];
    if (name == "__remember_paste_target") {
      remember_paste_target(services);
      const auto target = state.paste_target.get();
      nlohmann::json answer{{"target", nullptr},
                            {"window", state.paste_focus->return_window.get()}};
      if (target) answer["target"] = *target;
      print_reply(JsonReply{line_of(answer)});
      continue;
    }
    auto answer = std::make_shared<std::optional<CallReply>>();
    auto answer_lock = std::make_shared<std::mutex>();
    CommandCall call{name,
                     JsonBody{request.contains("args") ? line_of(request["args"]) : "{}"},
                     {},
                     request.value("window", std::string("strip")),
                     Responder([answer, answer_lock, &main_thread](CallReply reply) {
                       {
                         std::lock_guard guard(*answer_lock);
                         *answer = std::move(reply);
                       }
                       main_thread.notify();
                     }),
                     1};
    if (!dispatch_command(services, call)) {
      call.responder.respond(ErrorReply{"harness: no command " + name});
    }
    const bool answered = main_thread.pump_until(
        [&] {
          std::lock_guard guard(*answer_lock);
          return answer->has_value();
        },
        kAnswerWait);
    std::lock_guard guard(*answer_lock);
    print_reply(answered ? **answer : CallReply{ErrorReply{"harness: no answer in time"}});
  }
  runtime.shutdown();
  return 0;
}

}  // namespace
}  // namespace tarno

int main() {
  return tarno::run();
}
