// A library in a temporary home, opened as the application opens it (database workers, the
// command registry, fake platform seams), for benchmarks that time commands as the pages call them.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <variant>

#include "app/builtin_commands.h"
#include "bridge/dispatcher.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_secure_store.h"
#include "runtime/runtime.h"
#include "state/app_state.h"
#include "storage/database_workers.h"
#include "storage/vector_extension.h"

namespace tarno::bench {

struct BenchLibrary {
  std::shared_ptr<fake::FakeSecureStore> store = std::make_shared<fake::FakeSecureStore>();
  std::shared_ptr<DatabaseWorkers> workers;
  std::unique_ptr<AppState> state;
  LlmState llm;
  Runtime runtime{2, 4};
  fake::FakeMainThread main;
  fake::FakeEvents events;
  fake::FakeWindows windows;
  std::unique_ptr<Services> services;

  // Points HOME and the XDG folders at a new temporary folder named after `name`, then starts the
  // database workers there; null when either fails.
  static std::unique_ptr<BenchLibrary> open(const std::string& name) {
    register_vector_extension();
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("tarno-" + name + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return nullptr;
    ::setenv("HOME", pattern.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (pattern + "/cache").c_str(), 1);
    auto library = std::make_unique<BenchLibrary>();
    auto started = start_database_workers(library->store);
    if (!started) return nullptr;
    library->workers = started.value();
    library->state = std::make_unique<AppState>(library->workers);
    library->services = std::make_unique<Services>(
        Services{*library->state, library->llm, library->runtime, library->main, library->events,
                 library->windows, &builtin_commands()});
    return library;
  }

  // Calls one command and waits for its answer; ends the run on an error answer, since every
  // figure after it would be meaningless.
  std::string call(const std::string& name, std::string args) {
    auto promise = std::make_shared<std::promise<CallReply>>();
    auto answered = promise->get_future();
    CommandCall c{name,
                  JsonBody{std::move(args)},
                  {},
                  "main",
                  Responder([promise](CallReply reply) { promise->set_value(std::move(reply)); }),
                  1};
    dispatch_command(*services, c);
    const auto reply = answered.get();
    if (const auto* json = std::get_if<JsonReply>(&reply)) return json->text;
    const auto* error = std::get_if<ErrorReply>(&reply);
    std::cerr << name << " failed: " << (error ? error->message : "bytes") << "\n";
    std::exit(1);
  }

  // Stops the workers' pool and removes the temporary home.
  void close() {
    runtime.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(std::getenv("HOME"), ec);
  }
};

}  // namespace tarno::bench
