// Runs the loopback command endpoint without a display, for socket clients written in other
// languages: the real encrypted database under $HOME (which the caller makes), the in-memory
// secure store and fake windows. Prints {"port": N, "token": "..."} once the endpoint listens, then
// one line per emitted event ({"event": name, "payload": value}) and per strip toggle
// ({"toggled": true}, with --strip). Standard input: "set-group-key <text>" stores the group-key
// entry and prints {"done": true}; end of input closes the endpoint and ends the program.
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/builtin_commands.h"
#include "cli_server/cli_endpoint.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_secure_store.h"
#include "runtime/runtime.h"
#include "state/app_state.h"
#include "storage/database_workers.h"
#include "storage/secure_store_access.h"
#include "storage/vector_extension.h"

namespace tarno {
namespace {

std::mutex output_lock;

void print_line(const nlohmann::json& line) {
  std::lock_guard guard(output_lock);
  std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  std::cout.flush();
}

class PrintedEvents final : public EventSink {
 public:
  void emit_all(std::string_view event, std::string payload_json) override {
    print_line({{"event", std::string(event)},
                {"payload", nlohmann::json::parse(payload_json, nullptr, false)}});
  }
  void emit_to(std::string_view, std::string_view event, std::string payload_json) override {
    emit_all(event, std::move(payload_json));
  }
  bool channel_send(std::string_view, const PageChannel&, std::string) override { return false; }
};

int run(bool with_strip) {
  // Reading a request would otherwise flush the answers' stream first, outside the lock that
  // keeps each printed line whole, while another thread prints.
  std::cin.tie(nullptr);
  register_vector_extension();
  const auto store = std::make_shared<fake::FakeSecureStore>();
  auto workers = start_database_workers(store);
  if (!workers) {
    std::cerr << "cli_endpoint_host: " << workers.error() << "\n";
    return 1;
  }
  send_open(write_worker_sender(*workers.value()));
  const auto lifetime = workers.value()->lifetime;
  {
    Runtime runtime;
    AppState state(std::move(workers.value()));
    LlmState llm;
    fake::FakeMainThread main_thread;
    PrintedEvents events;
    fake::FakeWindows windows;
    Services services{state, llm, runtime, main_thread, events, windows, &builtin_commands()};
    services.secure_store = store.get();
    CliHooks hooks;
    if (with_strip) hooks.toggle_paste_strip = [] { print_line({{"toggled", true}}); };
    auto endpoint = start_cli_endpoint(std::make_shared<CliContext>(CliContext{services, hooks}));
    if (!endpoint) {
      std::cerr << "cli_endpoint_host: " << endpoint.error() << "\n";
      return 1;
    }
    print_line({{"port", endpoint.value()->port()}, {"token", endpoint.value()->token()}});
    std::string line;
    while (std::getline(std::cin, line)) {
      constexpr std::string_view kSetGroupKey = "set-group-key ";
      if (line.starts_with(kSetGroupKey)) {
        const auto stored =
            secure_store_set(*store, kGroupKeyEntry, line.substr(kSetGroupKey.size()));
        print_line({{"done", stored.ok()}});
      }
    }
    endpoint.value()->close();
    runtime.shutdown();
  }
  wait_for_workers_to_end(lifetime, std::chrono::seconds(30));
  return 0;
}

}  // namespace
}  // namespace tarno

int main(int argc, char** argv) {
  const bool with_strip = argc > 1 && std::string(argv[1]) == "--strip";
  return tarno::run(with_strip);
}
