// The SQL commands as the pages call them, through the bridge and the database workers, on an
// encrypted library of 100,000 clips: a single-row insert (database_execute), a 1,000-row batch
// (database_execute_batch) and a 100-row page of the library's default order (database_select).
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "app/builtin_commands.h"
#include "bridge/dispatcher.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_secure_store.h"
#include "runtime/runtime.h"
#include "state/app_state.h"
#include "storage/database_workers.h"
#include "storage/vector_extension.h"

namespace {

namespace fs = std::filesystem;
using tarno::Json;

constexpr int kClips = 100000;

struct Library {
  std::shared_ptr<tarno::fake::FakeSecureStore> store =
      std::make_shared<tarno::fake::FakeSecureStore>();
  std::shared_ptr<tarno::DatabaseWorkers> workers;
  std::unique_ptr<tarno::AppState> state;
  tarno::LlmState llm;
  tarno::Runtime runtime{2, 4};
  tarno::fake::FakeMainThread main;
  tarno::fake::FakeEvents events;
  tarno::fake::FakeWindows windows;
  std::unique_ptr<tarno::Services> services;
};

Library* library = nullptr;

// Calls one command and waits for its answer; aborts the run on an error answer.
std::string call(const std::string& name, std::string args) {
  auto promise = std::make_shared<std::promise<tarno::CallReply>>();
  auto answered = promise->get_future();
  tarno::CommandCall c{
      name,
      tarno::JsonBody{std::move(args)},
      {},
      "main",
      tarno::Responder([promise](tarno::CallReply reply) { promise->set_value(std::move(reply)); }),
      1};
  tarno::dispatch_command(*library->services, c);
  const auto reply = answered.get();
  if (const auto* json = std::get_if<tarno::JsonReply>(&reply)) return json->text;
  const auto* error = std::get_if<tarno::ErrorReply>(&reply);
  std::cerr << name << " failed: " << (error ? error->message : "bytes") << "\n";
  std::exit(1);
}

std::string insert_args(std::int64_t n) {
  return Json{{"sql", "INSERT INTO bench_rows (body, n) VALUES ($1, $2)"},
              {"params", {"A copied line of text, number " + std::to_string(n), n}}}
      .dump();
}

bool build_library() {
  tarno::register_vector_extension();
  std::string pattern = (fs::temp_directory_path() / "tarno-database-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  ::setenv("HOME", pattern.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (pattern + "/cache").c_str(), 1);

  library = new Library();
  auto started = tarno::start_database_workers(library->store);
  if (!started) return false;
  library->workers = started.value();
  library->state = std::make_unique<tarno::AppState>(library->workers);
  library->services = std::make_unique<tarno::Services>(
      tarno::Services{*library->state, library->llm, library->runtime, library->main,
                      library->events, library->windows, &tarno::builtin_commands()});

  call(
      "database_execute",
      R"j({"sql":"CREATE TABLE bench_rows (id INTEGER PRIMARY KEY, body TEXT, n INTEGER)","params":[]})j");
  const std::string insert =
      "INSERT INTO clips (id, type, content, preview, title, meta, collection_ids, created_at, "
      "updated_at, hash, fields_clock, pinned) VALUES ($1, 'text', $2, $3, 'Clip', $4, $5, $6, "
      "$6, $7, '{\"counter\":1,\"deviceId\":\"bench\"}', $8)";
  for (int chunk = 0; chunk < kClips / 10000; ++chunk) {
    Json statements = Json::array();
    for (int i = chunk * 10000; i < (chunk + 1) * 10000; ++i) {
      const std::string n = std::to_string(i);
      const std::string when = "2024-01-01T00:" + std::to_string(10 + i / 3000 % 50) + ":" +
                               std::to_string(10 + i % 50) + "." + std::to_string(100 + i % 900) +
                               "Z";
      statements.push_back(
          {insert,
           {"0190c0de-0000-7000-8000-" + std::string(12 - n.size(), '0') + n,
            "Copied text number " + n + " with some words to index", "Copied text number " + n,
            i % 3 == 0 ? "{\"lastCopiedAt\":\"" + when + "\"}" : "{}",
            i % 10 == 0 ? "[\"work\"]" : "[]", when,
            "sha256:" + std::string(64 - n.size(), '0') + n, i % 100 == 0 ? 1 : 0}});
    }
    call("database_execute_batch", Json{{"statements", statements}}.dump());
  }
  return true;
}

void BM_ExecuteSingleInsert(benchmark::State& state) {
  std::int64_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(call("database_execute", insert_args(++n)));
}
BENCHMARK(BM_ExecuteSingleInsert)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ExecuteBatchOf1000(benchmark::State& state) {
  Json statements = Json::array();
  for (int i = 0; i < 1000; ++i) {
    statements.push_back({"INSERT INTO bench_rows (body, n) VALUES ($1, $2)",
                          {"A copied line of text, number " + std::to_string(i), i}});
  }
  const std::string args = Json{{"statements", statements}}.dump();
  for (auto _ : state) benchmark::DoNotOptimize(call("database_execute_batch", args));
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ExecuteBatchOf1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SelectPageOf100(benchmark::State& state) {
  const std::string args = Json{
      {"sql",
       "SELECT id, type, preview, title, pinned, meta, collection_ids, created_at FROM clips "
       "WHERE deleted_at IS NULL ORDER BY COALESCE(CASE WHEN json_valid(meta) THEN "
       "json_extract(meta, '$.lastCopiedAt') END, created_at) DESC, id DESC LIMIT $1"},
      {"params", {100}}}.dump();
  const std::string first = call("database_select", args);
  if (Json::parse(first).size() != 100) {
    state.SkipWithError("the page does not hold 100 clips");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(call("database_select", args));
}
BENCHMARK(BM_SelectPageOf100)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!build_library()) {
    std::cerr << "cannot build the library\n";
    return 1;
  }
  std::cerr << "cores (nproc): " << std::thread::hardware_concurrency() << "\n";
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  library->runtime.shutdown();
  std::error_code ec;
  fs::remove_all(std::getenv("HOME"), ec);
  return 0;
}
