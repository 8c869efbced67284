// Time to open an existing 100,000-clip library with its full-text index: key lookup, file open,
// key check, pragmas and the schema pass with its check of the derived tables (writer), the
// query-only reader's opening, and an opening that finds the full-text index damaged and makes it
// again.
#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/fake/fake_secure_store.h"
#include "storage/database_key.h"
#include "storage/database_open.h"
#include "storage/paths.h"
#include "storage/vector_extension.h"

namespace {

namespace fs = std::filesystem;

// Times three ways of opening one encrypted library file, all against the same data. main moves
// the home folders to a temporary place, build_library writes the clips there, and only then do
// the benchmarks run, each reopening that file with the key from the shared key_store(). Every
// benchmark keeps its connection in a slot of its own and closes it with the clock stopped, so the
// figures hold the opening alone. The damaged-index benchmark changes the shared file: it fills
// the index, breaks it and times the opening that follows.
constexpr int kClips = 100000;

// One store for the whole run: the file is encrypted under the key it hands out, so a second store
// with another key could not open the library.
tarno::fake::FakeSecureStore& key_store() {
  static tarno::fake::FakeSecureStore store;
  return store;
}

bool fill_full_text_index(const tarno::Connection& library) {
  return library
      .exec(
          "INSERT INTO clips_fts (id, title, preview, type, body) "
          "SELECT id, title, preview, type, content FROM clips")
      .ok();
}

bool build_library() {
  tarno::ConnectionSlot slot;
  auto opened = tarno::open_database(slot, key_store());
  if (!opened) {
    std::cerr << "cannot open: " << opened.error() << "\n";
    return false;
  }
  tarno::Connection& library = **opened;
  if (!library.exec("BEGIN")) return false;
  // Parameter ?6 is used twice, so created_at and updated_at of a clip are equal.
  auto insert = library.prepare(
      "INSERT INTO clips (id, type, content, preview, title, meta, collection_ids, created_at, "
      "updated_at, hash, fields_clock, pinned) VALUES (?1, 'text', ?2, ?3, 'Clip', ?4, ?5, ?6, "
      "?6, ?7, '{\"counter\":1,\"deviceId\":\"bench\"}', ?8)");
  if (!insert) return false;
  for (int i = 0; i < kClips; ++i) {
    // At most five digits (99999), so the padding widths below stay positive: 42 ends its id in
    // 000000000042.
    const std::string n = std::to_string(i);
    // The offsets 10 and 100 keep the seconds at two digits and the milliseconds at three without
    // padding: clip 61 gets 10 + 11 and 100 + 61, so 00:00:21.161Z. The pattern repeats after 900
    // clips, so times are not unique.
    const std::string when = "2024-01-01T00:00:" + std::to_string(10 + i % 50) + "." +
                             std::to_string(100 + i % 900) + "Z";
    (void)insert->reset();
    (void)insert->bind_text(1, "0190c0de-0000-7000-8000-" + std::string(12 - n.size(), '0') + n);
    (void)insert->bind_text(2, "Copied text number " + n + " with some words to index");
    (void)insert->bind_text(3, "Copied text number " + n);
    (void)insert->bind_text(4, i % 3 == 0 ? "{\"lastCopiedAt\":\"" + when + "\"}" : "{}");
    (void)insert->bind_text(5, i % 10 == 0 ? "[\"work\"]" : "[]");
    (void)insert->bind_text(6, when);
    (void)insert->bind_text(7, "sha256:" + std::string(64 - n.size(), '0') + n);
    (void)insert->bind_int64(8, i % 100 == 0 ? 1 : 0);
    if (!insert->step()) return false;
  }
  // The index is filled from the committed rows in one statement, and not at all when the commit
  // fails.
  return library.exec("COMMIT").ok() && fill_full_text_index(library);
}

// Opens the writer's connection, timed, and closes it untimed; false (the run skipped) on failure.
bool time_writer_opening(benchmark::State& state) {
  tarno::ConnectionSlot slot;
  auto opened = tarno::open_database(slot, key_store());
  if (!opened) {
    state.SkipWithError(opened.error().c_str());
    return false;
  }
  // Emptying the slot here matters: left to its destructor, the closing would run after the clock
  // is started again.
  state.PauseTiming();
  slot.reset();
  state.ResumeTiming();
  return true;
}

void BM_OpenExistingLibrary(benchmark::State& state) {
  for (auto _ : state) {
    // A range-based benchmark loop does not end by itself after SkipWithError, hence the break.
    if (!time_writer_opening(state)) break;
  }
}
BENCHMARK(BM_OpenExistingLibrary)->Unit(benchmark::kMillisecond);

void BM_OpenReaderConnection(benchmark::State& state) {
  // No writer opens the library in this benchmark, so the state the reader's opening is given is
  // published by hand.
  tarno::DatabaseOpenState ready;
  ready.publish_ready();
  for (auto _ : state) {
    tarno::ConnectionSlot slot;
    auto opened = tarno::open_read_connection(slot, ready, key_store());
    if (!opened) {
      state.SkipWithError(opened.error().c_str());
      break;
    }
    state.PauseTiming();
    slot.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenReaderConnection)->Unit(benchmark::kMillisecond);

// The full-text settings damaged on disk, as a program holding the key could: the opening drops
// the index without its module and makes it again empty.
void BM_OpenLibraryWithDamagedFullTextIndex(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      // The block ends this connection before the damaging one opens the file.
      tarno::ConnectionSlot slot;
      auto opened = tarno::open_database(slot, key_store());
      if (!opened || !fill_full_text_index(**opened)) {
        state.SkipWithError("cannot fill the full-text index");
        break;
      }
    }
    {
      auto damaging = tarno::Connection::open(tarno::resolve_database_path().value());
      const std::string key = tarno::database_key(key_store()).value();
      // The key goes first in the batch because the update already has to read encrypted pages.
      if (!damaging ||
          !damaging->exec("PRAGMA key = " + tarno::raw_key_literal(key) +
                          "; UPDATE clips_fts_config SET v = 99 WHERE k = 'version';")) {
        state.SkipWithError("cannot damage the full-text index");
        break;
      }
    }
    state.ResumeTiming();
    if (!time_writer_opening(state)) break;
  }
}
// Left to choose, the library would count iterations from the timed part alone, and each one also
// costs an untimed refill of the index.
BENCHMARK(BM_OpenLibraryWithDamagedFullTextIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  tarno::register_vector_extension();
  std::string pattern = (fs::temp_directory_path() / "tarno-bench-XXXXXX").string();
  // mkdtemp replaces the X's inside the string itself, so root may be taken from it only
  // afterwards.
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);

  // Stays 1 unless the library was built; the temporary folder is removed either way.
  int status = 1;
  if (build_library()) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    status = 0;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
