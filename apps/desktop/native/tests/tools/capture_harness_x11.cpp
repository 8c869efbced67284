// Runs the real clipboard monitor on the X11 clipboard of $DISPLAY and prints what it emits, so
// system tests can drive capture with xclip. The application data folder comes from the
// environment (HOME, XDG_DATA_HOME), so a second run with the same environment is a restart.
//
// Standard input: one request per line, {"command": name, "args": {...}, "window": label}, answered
// through the command bridge like a page's call. Standard output, one JSON object per line:
// {"ready": true} once the monitor runs; {"event": name, "target": "*" or label, "payload": value}
// for every event at the moment it is emitted; {"ok": value} | {"bytesBase64": "..."} |
// {"error": "..."} for each answer, in order.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/builtin_commands.h"
#include "bridge/dispatcher.h"
#include "capture/capture_commands.h"
#include "capture/capture_state.h"
#include "capture/monitor.h"
#include "core/base64.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/clipboard_x11.h"
#include "runtime/runtime.h"
#include "state/app_state.h"
#include "support/harness_main_thread.h"

namespace tarno {
namespace {

using harness::HarnessMainThread;
using harness::line_of;

std::mutex g_out;

void print_line(const std::string& line) {
  std::lock_guard guard(g_out);
  std::cout << line << "\n" << std::flush;
}

class PrintingEvents final : public EventSink {
 public:
  void emit_all(std::string_view event, std::string payload) override {
    print_line("{\"event\":" + line_of(std::string(event)) +
               ",\"target\":\"*\",\"payload\":" + payload + "}");
  }
  void emit_to(std::string_view label, std::string_view event, std::string payload) override {
    print_line("{\"event\":" + line_of(std::string(event)) +
               ",\"target\":" + line_of(std::string(label)) + ",\"payload\":" + payload + "}");
  }
  bool channel_send(std::string_view, const PageChannel&, std::string) override { return false; }
};

void print_reply(const CallReply& reply) {
  print_line(harness::reply_line(reply));
}

int run() {
  // Reading a request would otherwise flush the answers' stream first, outside the lock that
  // keeps each printed line whole, while another thread prints.
  std::cin.tie(nullptr);
  auto clipboard = linux_platform::open_x11_clipboard();
  if (!clipboard) {
    std::cerr << "capture_harness_x11: " << clipboard.error() << "\n";
    return 1;
  }
  HarnessMainThread main_thread;
  Runtime runtime;
  AppState state(nullptr);
  LlmState llm;
  PrintingEvents events;
  fake::FakeWindows windows;
  Services services{state, llm, runtime, main_thread, events, windows, &builtin_commands()};
  services.clipboard = clipboard->get();

  // The setup phases of the application: the saved pause, then the first monitor.
  load_capture_pause(state, system_clock(), capture_data_folder());
  start_clipboard_monitor(*monitor_context_of(services));
  print_line("{\"ready\":true}");

  std::string line;
  while (std::getline(std::cin, line)) {
    const auto request = nlohmann::json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object() || !request.contains("command")) {
      print_line(line_of({{"error", "harness: not a request"}}));
      continue;
    }
    auto answer = std::make_shared<std::optional<CallReply>>();
    auto answer_lock = std::make_shared<std::mutex>();
    CommandCall call{request["command"].get<std::string>(),
                     JsonBody{request.contains("args") ? line_of(request["args"]) : "{}"},
                     {},
                     request.value("window", std::string("main")),
                     Responder([answer, answer_lock, &main_thread](CallReply reply) {
                       {
                         std::lock_guard guard(*answer_lock);
                         *answer = std::move(reply);
                       }
                       main_thread.notify();
                     }),
                     1};
    if (request.contains("bodyBase64")) {
      auto bytes = base64_decode(request["bodyBase64"].get<std::string>());
      call.body = RawBody{bytes.value_or(std::vector<std::uint8_t>{})};
    }
    if (!dispatch_command(services, call)) {
      call.responder.respond(ErrorReply{command_not_found(call.name)});
    }
    main_thread.pump_until(
        [&] {
          std::lock_guard guard(*answer_lock);
          return answer->has_value();
        },
        std::chrono::hours(24));
    print_reply(**answer);
  }
  stop_clipboard_monitors(state);
  runtime.shutdown();
  return 0;
}

}  // namespace
}  // namespace tarno

int main() {
  return tarno::run();
}
