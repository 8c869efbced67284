// Drives the command bridge without a display: one JSON request per line on standard input, one
// line per answer and per emitted event on standard output. Every handler built into the
// application is registered; the platform is the in-memory fake. The real encrypted database and
// blob folder live under a temporary home made for the run (HOME and the XDG folders point there)
// and removed at the end; the database key is kept by the in-memory secure store.
//
// Request: {"command": name, "args": {...}} or {"command": name, "bodyBase64": "...",
//           "headers": {"tarno-...": "..."}}, optionally "window" (default "main") and "page"
//           (the page load, default 1).
// Output:  {"ok": value} | {"bytesBase64": "..."} | {"error": "..."} for the answer, preceded by
//          {"event": name, "target": "*" or a label, "payload": value} for each event emitted
//          meanwhile and {"channel": id, "target": label, "message": value} for channel
//          messages. Requests are answered one at a time, in order.
// {"command": "__wait_event", "args": {"text": "..."}} prints events as they come until one whose
// line holds the text has been printed (60 s at most): events a command sends after its answer,
// such as a language-model worker's.
// The local-network service announces itself through an in-process discovery that sees only this
// harness; --discovery folder:PATH shares announcements with other harnesses using PATH (their
// endpoints are 127.0.0.1), --discovery avahi uses the Avahi daemon of the system bus. The
// harness ends the service's threads before it ends.
// With --fake-clock the core reads time from a clock that moves only on
// {"command": "__advance_clock", "args": {"ms": N}}, so expiry can be reached at once.
// With --allow-loopback-fetch, fetch_link_preview counts 127.0.0.0/8 and ::1 as public, so a test
// can preview a site it serves on loopback; with --loopback-host NAME as well, NAME resolves to
// 127.0.0.1 (a page only offers names, not loopback addresses, to the core). The application has
// neither switch.
// Started with TARNO_LLM_WORKER and TARNO_LLM_MODEL set, it is the language-model worker, as the
// application is, so the harness's own worker runs the same code.
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/builtin_commands.h"
#include "app/start_mode.h"
#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "bridge/registry.h"
#include "core/base64.h"
#include "link_preview/link_preview_commands.h"
#include "llm/worker_supervisor.h"
#include "llm_worker/llm_worker.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_secure_store.h"
#include "platform/fake/fake_service_discovery.h"
#include "platform/linux/service_discovery_avahi.h"
#include "runtime/runtime.h"
#include "state/app_state.h"
#include "storage/database_workers.h"
#include "storage/vector_extension.h"
#include "support/harness_main_thread.h"
#include "sync/lan_service.h"

namespace tarno {
namespace {

using harness::HarnessMainThread;
using harness::line_of;

constexpr auto kAnswerWait = std::chrono::seconds(60);

struct HarnessOptions {
  bool allow_loopback_fetch = false;
  std::string loopback_host;
  std::string discovery;  // "", "avahi" or "folder:PATH"
  bool fake_clock = false;
};

std::unique_ptr<ServiceDiscovery> make_discovery(const std::string& kind) {
  if (kind == "avahi") return std::make_unique<linux_platform::AvahiServiceDiscovery>();
  if (kind.rfind("folder:", 0) == 0) {
    return std::make_unique<fake::FolderServiceDiscovery>(kind.substr(7));
  }
  return std::make_unique<fake::FakeServiceDiscovery>(
      std::make_shared<fake::FakeDiscoveryRegistry>());
}

FetchGuard loopback_fetch_guard(const std::string& loopback_host) {
  FetchGuard guard;
  guard.allow_loopback = true;
  if (!loopback_host.empty()) {
    guard.resolver = [loopback_host](const std::string& host, std::uint16_t port) {
      if (host == loopback_host) {
        return Outcome<std::vector<IpAddress>>(std::vector{IpAddress::v4_of(0x7f000001)});
      }
      return system_resolver(host, port);
    };
  }
  return guard;
}

void print_events(fake::FakeEvents& events) {
  for (const auto& e : events.take()) {
    if (e.event.rfind("channel:", 0) == 0) {
      std::cout << "{\"channel\":" << e.event.substr(8) << ",\"target\":" << line_of(e.target)
                << ",\"message\":" << e.payload << "}\n";
    } else {
      std::cout << "{\"event\":" << line_of(e.event) << ",\"target\":" << line_of(e.target)
                << ",\"payload\":" << e.payload << "}\n";
    }
  }
}

// Prints events until one holding `text` is printed; answers whether one was.
bool wait_for_event(fake::FakeEvents& events, const std::string& text) {
  const auto until = std::chrono::steady_clock::now() + kAnswerWait;
  while (std::chrono::steady_clock::now() < until) {
    bool seen = false;
    for (const auto& e : events.take()) {
      const std::string line = "{\"event\":" + line_of(e.event) +
                               ",\"target\":" + line_of(e.target) + ",\"payload\":" + e.payload +
                               "}";
      std::cout << line << "\n";
      seen = seen || line.find(text) != std::string::npos;
    }
    if (seen) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void print_reply(const CallReply& reply) {
  std::cout << harness::reply_line(reply) << "\n";
  std::cout.flush();
}

// Builds the call a request line describes, or the reason it cannot.
std::optional<std::string> build_call(const std::string& line, CommandCall& call) {
  const auto request = nlohmann::json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) return "request is not a JSON object";
  const auto command = request.find("command");
  if (command == request.end() || !command->is_string()) return "request has no command";
  call.name = command->get<std::string>();
  if (const auto window = request.find("window"); window != request.end()) {
    if (!window->is_string()) return "window is not a string";
    call.window = window->get<std::string>();
  }
  if (const auto page = request.find("page"); page != request.end()) {
    if (!page->is_number_unsigned()) return "page is not a whole number";
    call.page = page->get<std::uint64_t>();
  }
  if (const auto body = request.find("bodyBase64"); body != request.end()) {
    if (!body->is_string()) return "bodyBase64 is not a string";
    auto bytes = base64_decode(body->get<std::string>());
    if (!bytes) return "bodyBase64 is not canonical base64";
    call.body = RawBody{std::move(*bytes)};
  } else {
    const auto args = request.find("args");
    call.body = JsonBody{args == request.end() ? "{}" : line_of(*args)};
  }
  if (const auto headers = request.find("headers"); headers != request.end()) {
    if (!headers->is_object()) return "headers is not an object";
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string()) return "header " + name + " is not a string";
      call.headers[name] = value.get<std::string>();
    }
  }
  return std::nullopt;
}

// A private home for the run, so the harness never touches the user's library.
std::optional<std::filesystem::path> make_temporary_home() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarno-harness-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  const std::filesystem::path home = pattern;
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "xdg-data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "xdg-cache").c_str(), 1);
  // A test may hand in an installed embedding model (a folder with its files).
  if (const char* model = std::getenv("TARNO_HARNESS_EMBEDDING_MODEL"); model && model[0]) {
    const auto group = home / "xdg-data" / "com.tarno.desktop" / "models" / "embeddings";
    std::error_code error;
    std::filesystem::create_directories(group, error);
    std::filesystem::create_directory_symlink(model, group / "all-MiniLM-L6-v2", error);
  }
  return home;
}

int serve(std::shared_ptr<DatabaseWorkers> workers,
          const std::shared_ptr<fake::FakeSecureStore>& secure_store,
          HarnessMainThread& main_thread, const HarnessOptions& options);

int run(const HarnessOptions& options) {
  std::ios::sync_with_stdio(false);
  // The main thread outlives the runtime: calls the runtime drops still answer through it.
  HarnessMainThread main_thread;
  const auto home = make_temporary_home();
  if (!home) {
    std::cerr << "bridge_harness: cannot make a temporary home\n";
    return 1;
  }
  register_vector_extension();
  const auto secure_store = std::make_shared<fake::FakeSecureStore>();
  auto workers = start_database_workers(secure_store);
  if (!workers) {
    std::cerr << "bridge_harness: " << workers.error() << "\n";
    return 1;
  }
  // As the setup step does: a read sent before any write would otherwise wait for the opening.
  send_open(write_worker_sender(*workers.value()));
  const auto lifetime = workers.value()->lifetime;
  const int status = serve(std::move(workers.value()), secure_store, main_thread, options);
  // Every sender is gone now; the workers close the library before the process tears down.
  wait_for_workers_to_end(lifetime, std::chrono::seconds(30));
  std::error_code ec;
  std::filesystem::remove_all(*home, ec);
  return status;
}

int serve(std::shared_ptr<DatabaseWorkers> workers,
          const std::shared_ptr<fake::FakeSecureStore>& secure_store,
          HarnessMainThread& main_thread, const HarnessOptions& options) {
  Runtime runtime;
  AppState state(std::move(workers));
  LlmState llm;
  fake::FakeEvents events;
  fake::FakeWindows windows;
  fake::FakeClock fake_clock;
  Services services{state,
                    llm,
                    runtime,
                    main_thread,
                    events,
                    windows,
                    &builtin_commands(),
                    nullptr,
                    options.fake_clock ? static_cast<Clock&>(fake_clock) : system_clock()};
  services.secure_store = secure_store.get();
  const auto discovery = make_discovery(options.discovery);
  services.discovery = discovery.get();
  // The one command whose guard differs: everything else still goes to the application's handlers.
  bridge::CommandRegistry loopback_previews;
  register_link_preview_commands(loopback_previews,
                                 [&] { return loopback_fetch_guard(options.loopback_host); });
  Services loopback_services = services;
  loopback_services.commands = &loopback_previews;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto answer = std::make_shared<std::optional<CallReply>>();
    auto answer_lock = std::make_shared<std::mutex>();
    CommandCall call{"",
                     JsonBody{},
                     {},
                     "main",
                     Responder([answer, answer_lock, &main_thread](CallReply reply) {
                       {
                         std::lock_guard guard(*answer_lock);
                         *answer = std::move(reply);
                       }
                       main_thread.notify();
                     }),
                     1};
    if (auto fault = build_call(line, call)) {
      call.responder.respond(ErrorReply{"harness: " + *fault});
    } else if (call.name == "__wait_event") {
      const auto args = nlohmann::json::parse(std::get<JsonBody>(call.body).text, nullptr, false);
      const bool seen = args.is_object() && args.value("text", "").size() > 0 &&
                        wait_for_event(events, args.value("text", ""));
      if (seen)
        call.responder.respond(JsonReply{"true"});
      else
        call.responder.respond(ErrorReply{"harness: no such event within 60 s"});
    } else if (call.name == "__advance_clock") {
      const auto args = nlohmann::json::parse(std::get<JsonBody>(call.body).text, nullptr, false);
      if (options.fake_clock && args.is_object() && args.value("ms", -1) >= 0) {
        fake_clock.advance(std::chrono::milliseconds(args.value("ms", 0)));
        call.responder.respond(JsonReply{"null"});
      } else {
        call.responder.respond(ErrorReply{"harness: __advance_clock needs --fake-clock and ms"});
      }
    } else if (call.name == "__emit") {
      call.responder.respond(bridge::relay_page_event(events, call));
    } else if (!dispatch_command(options.allow_loopback_fetch && call.name == "fetch_link_preview"
                                     ? loopback_services
                                     : services,
                                 call)) {
      call.responder.respond(ErrorReply{command_not_found(call.name)});
    }
    const bool answered = main_thread.pump_until(
        [&] {
          std::lock_guard guard(*answer_lock);
          return answer->has_value();
        },
        kAnswerWait);
    print_events(events);
    if (answered) {
      std::lock_guard guard(*answer_lock);
      print_reply(**answer);
    } else {
      print_reply(ErrorReply{"harness: no answer within 60 s"});
    }
    std::cout.flush();
  }
  main_thread.pump_until([] { return true; }, std::chrono::milliseconds(0));
  // The worker's event pump sends into `events`.
  stop_llm_worker(llm);
  end_lan_service(lan_context(services), kLanEndWait);
  print_events(events);
  std::cout.flush();
  runtime.shutdown();
  return 0;
}

}  // namespace
}  // namespace tarno

int main(int argc, char** argv) {
  const auto worker = tarno::env_text("TARNO_LLM_WORKER");
  const auto model = tarno::env_text("TARNO_LLM_MODEL");
  if (worker && model) tarno::run_llm_worker(*model);
  tarno::HarnessOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--allow-loopback-fetch") {
      options.allow_loopback_fetch = true;
    } else if (std::string_view(argv[i]) == "--loopback-host" && i + 1 < argc) {
      options.loopback_host = argv[++i];
    } else if (std::string_view(argv[i]) == "--fake-clock") {
      options.fake_clock = true;
    } else if (std::string_view(argv[i]) == "--discovery" && i + 1 < argc) {
      options.discovery = argv[++i];
    } else {
      std::cerr << "bridge_harness: unknown argument " << argv[i] << "\n";
      return 2;
    }
  }
  return tarno::run(options);
}
