// The SQL commands as the pages call them, through the bridge and the database workers, on an
// encrypted library of 100,000 clips: a single-row insert (database_execute), a 1,000-row batch
// (database_execute_batch) and a 100-row page of the library's default order (database_select),
// beside the same page read by the engine alone on a connection of its own. Building the library
// reports the time of each 10,000-clip batch.
#include <stdlib.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "storage/database_open.h"
#include "storage/database_workers.h"
#include "support/bench_library.h"

namespace {

namespace fs = std::filesystem;
using tarno::Json;

// Inserted in chunks of 10,000, so this must stay a multiple of 10,000, and not zero: the batch
// summary reads the first and last timing.
constexpr int kClips = 100000;

// Shared by all the benchmarks here. build_library fills it before they run and main closes it
// after they finish.
std::unique_ptr<tarno::bench::BenchLibrary> library;

std::string call(const std::string& name, std::string args) {
  return library->call(name, std::move(args));
}

std::string insert_args(std::int64_t n) {
  return Json{{"sql", "INSERT INTO bench_rows (body, n) VALUES ($1, $2)"},
              {"params", {"A copied line of text, number " + std::to_string(n), n}}}
      .dump();
}

bool build_library() {
  library = tarno::bench::BenchLibrary::open("database-bench");
  if (!library) return false;

  call(
      "database_execute",
      R"j({"sql":"CREATE TABLE bench_rows (id INTEGER PRIMARY KEY, body TEXT, n INTEGER)","params":[]})j");
  // $6 is bound once and used for both created_at and updated_at, so eight parameters fill nine of
  // the columns.
  const std::string insert =
      "INSERT INTO clips (id, type, content, preview, title, meta, collection_ids, created_at, "
      "updated_at, hash, fields_clock, pinned) VALUES ($1, 'text', $2, $3, 'Clip', $4, $5, $6, "
      "$6, $7, '{\"counter\":1,\"deviceId\":\"bench\"}', $8)";
  std::vector<double> seconds;
  for (int chunk = 0; chunk < kClips / 10000; ++chunk) {
    Json statements = Json::array();
    for (int i = chunk * 10000; i < (chunk + 1) * 10000; ++i) {
      const std::string n = std::to_string(i);
      // The offsets of 10 and 100 keep each field at a fixed width, so sorting the text sorts the
      // times. For i = 12345: minute 10 + 4, second 10 + 45, milliseconds 100 + 645, giving
      // 2024-01-01T00:14:55.745Z. Times repeat: clips 0 and 900 both get 00:10:10.100.
      const std::string when = "2024-01-01T00:" + std::to_string(10 + i / 3000 % 50) + ":" +
                               std::to_string(10 + i % 50) + "." + std::to_string(100 + i % 900) +
                               "Z";
      // Each statement is a pair: the SQL, then its parameters in order. Zero padding gives
      // fixed-length ids and hashes, so clip 42 ends in 000000000042 and ids sort in insertion
      // order. A third of the clips carry lastCopiedAt, equal to their created_at, a tenth are in
      // a collection and a hundredth are pinned.
      statements.push_back(
          {insert,
           {"0190c0de-0000-7000-8000-" + std::string(12 - n.size(), '0') + n,
            "Copied text number " + n + " with some words to index", "Copied text number " + n,
            i % 3 == 0 ? "{\"lastCopiedAt\":\"" + when + "\"}" : "{}",
            i % 10 == 0 ? "[\"work\"]" : "[]", when,
            "sha256:" + std::string(64 - n.size(), '0') + n, i % 100 == 0 ? 1 : 0}});
    }
    // The clock starts once the statements exist, but turning them into JSON text is still inside
    // the measured time.
    const auto started_at = std::chrono::steady_clock::now();
    call("database_execute_batch", Json{{"statements", statements}}.dump());
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at).count());
  }
  // Sorted so the ends are the extremes. With ten batches the median is index 5, the upper of the
  // two middle values.
  std::sort(seconds.begin(), seconds.end());
  std::cerr << "10,000-clip batches: min " << seconds.front() << " s, median "
            << seconds[seconds.size() / 2] << " s, max " << seconds.back() << " s\n";
  return true;
}

void BM_ExecuteSingleInsert(benchmark::State& state) {
  // The count restarts whenever the library calls this function again, so bodies and numbers
  // repeat. That is allowed, since SQLite assigns the id and the table has no other unique column.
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
  // Serialized once before the loop, so the timing covers the call and not the making of its
  // arguments.
  const std::string args = Json{{"statements", statements}}.dump();
  for (auto _ : state) benchmark::DoNotOptimize(call("database_execute_batch", args));
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ExecuteBatchOf1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// json_extract raises an error on malformed JSON, so json_valid guards it. With no ELSE, the CASE
// yields NULL for bad JSON, as it does for a missing lastCopiedAt, and COALESCE falls back to
// created_at. The id settles equal times. The first row of the built library is clip 99899, at
// 00:43:59.999, not the last one inserted.
constexpr const char* kPageSql =
    "SELECT id, type, preview, title, pinned, meta, collection_ids, created_at FROM clips "
    "WHERE deleted_at IS NULL ORDER BY COALESCE(CASE WHEN json_valid(meta) THEN "
    "json_extract(meta, '$.lastCopiedAt') END, created_at) DESC, id DESC LIMIT $1";

void BM_SelectPageOf100(benchmark::State& state) {
  const std::string args = Json{{"sql", kPageSql}, {"params", {100}}}.dump();
  // One untimed call proves the page is full and leaves caches warm; parsing the reply stays out
  // of the loop.
  const std::string first = call("database_select", args);
  if (Json::parse(first).size() != 100) {
    state.SkipWithError("the page does not hold 100 clips");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(call("database_select", args));
}
BENCHMARK(BM_SelectPageOf100)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same page asked of the read worker directly, without the bridge: the worker's hop alone.
void BM_SelectPageOf100ReadWorker(benchmark::State& state) {
  const auto reader = tarno::read_worker_sender(*library->workers);
  for (auto _ : state) {
    auto rows = tarno::request_query_objects_json(reader, kPageSql, {Json(100)});
    // Tests the length of the reply text, which spares the timed loop a JSON parse.
    if (!rows || rows->text.size() < 100) state.SkipWithError("the page does not hold 100 clips");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_SelectPageOf100ReadWorker)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor of the select: the same page stepped on a query-only connection of its own, each
// column's value read where the engine keeps it, nothing copied.
void BM_SelectPageOf100EngineAlone(benchmark::State& state) {
  tarno::DatabaseOpenState ready;
  ready.publish_ready();
  tarno::ConnectionSlot slot;
  auto opened = tarno::open_read_connection(slot, ready, *library->store);
  if (!opened) {
    state.SkipWithError(opened.error().c_str());
    return;
  }
  // Prepared once, so the loop measures stepping and reading without parsing the SQL. The
  // statement belongs to page, which must outlive the raw handle.
  auto page = (*opened)->prepare(kPageSql);
  if (!page) {
    state.SkipWithError(page.error().c_str());
    return;
  }
  sqlite3_stmt* stmt = page->handle();
  for (auto _ : state) {
    // The reset comes before the bind because SQLite refuses to bind on a statement that is still
    // being stepped.
    sqlite3_reset(stmt);
    sqlite3_bind_int64(stmt, 1, 100);
    std::size_t bytes = 0;
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      ++rows;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_INTEGER) {
          // Adding the value itself to the byte count has no meaning as a size; it makes the read
          // count for something, so it is not dropped.
          bytes += static_cast<std::size_t>(sqlite3_column_int64(stmt, c));
        } else {
          // Text is asked for before its length: sqlite3_column_text may convert the value, and
          // sqlite3_column_bytes then gives the length of that form.
          benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
          bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
        }
      }
    }
    benchmark::DoNotOptimize(bytes);
    if (rows != 100) state.SkipWithError("the page does not hold 100 clips");
  }
}
BENCHMARK(BM_SelectPageOf100EngineAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same page written as the reply's JSON text on that connection, on this thread.
void BM_SelectPageOf100AsJsonText(benchmark::State& state) {
  tarno::DatabaseOpenState ready;
  ready.publish_ready();
  tarno::ConnectionSlot slot;
  auto opened = tarno::open_read_connection(slot, ready, *library->store);
  if (!opened) {
    state.SkipWithError(opened.error().c_str());
    return;
  }
  const std::vector<Json> params{Json(100)};
  for (auto _ : state) {
    // Takes the SQL as text on each pass, unlike the engine-alone case, which steps one prepared
    // statement.
    auto text = tarno::query_objects_json(**opened, kPageSql, params);
    if (!text) state.SkipWithError(text.error().c_str());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SelectPageOf100AsJsonText)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Runs after the flags are parsed and before any benchmark, whatever filter was given, since the
  // benchmarks use the library without checking it.
  if (!build_library()) {
    std::cerr << "cannot build the library\n";
    return 1;
  }
  std::cerr << "cores (nproc): " << std::thread::hardware_concurrency() << "\n";
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  library->close();
  return 0;
}
