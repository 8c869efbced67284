// The tray's costs, each beside a floor, repetitions interleaved at random so a noisy machine
// loads both alike (min, median and max of 15 repetitions):
// - refresh_tray_menu when nothing changed (the clipboard monitor's every wake; goal under 5 µs),
//   beside four bare lock sections;
// - one picture drawn, beside copying one;
// - the recent-clips query on a library of 100,000 clips (goal under 5 ms), beside the reader's
//   cheapest round trip;
// - app_icon for a name not yet cached (the desktop's entries, the icon theme, the shrink to
//   64 x 64 and the cache write) and cached, with this machine's desktop entries and themes.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <vector>

#include <benchmark/benchmark.h>

#include "paste_stack/paste_stack_state.h"
#include "platform/fake/fake_tray.h"
#include "platform/linux/installed_apps_gio.h"
#include "storage/database_workers.h"
#include "support/bench_library.h"
#include "tray/app_icons.h"
#include "tray/pictures.h"
#include "tray/recent_clips.h"
#include "tray/tray.h"
#include "tray/tray_state.h"

namespace {

using tarno::bench::BenchLibrary;

// Measures tray work against one seeded library and a fake tray, which live in globals because a
// registered benchmark function receives only its State. main opens and seeds the library,
// attaches the fake tray, builds the tray and refreshes it once, so the timed refreshes start from
// a settled state. It then registers the benchmarks at run time, giving each group its unit and
// all of them the same repetitions and statistics. The library is closed only after the last
// benchmark, since the functions reach its services and workers through the global pointer.
std::unique_ptr<BenchLibrary> library;
tarno::fake::FakeTray fake_tray;

void refresh_unchanged(benchmark::State& state) {
  for (auto _ : state) tarno::refresh_tray_menu(*library->services);
  // Guards the meaning of the figure: if the fake tray counted a picture change, the loop was not
  // timing the unchanged case and the run is marked as failed.
  if (fake_tray.picture_changes() != 0) state.SkipWithError("the picture was drawn again");
}

// Reads four separately published values, one get() each, with no menu work around them;
// DoNotOptimize keeps the compiler from dropping the unused results.
void four_lock_sections(benchmark::State& state) {
  tarno::AppState& s = *library->state;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.paste_stack->published_progress.get());
    benchmark::DoNotOptimize(s.capture_pause.get());
    benchmark::DoNotOptimize(s.tray->pause_item.get());
    benchmark::DoNotOptimize(s.tray->icon_drawn.get());
  }
}

void draw_stack_picture(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tarno::draw_stack_picture(42));
}

void draw_paused_picture(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tarno::draw_paused_picture());
}

void copy_picture(benchmark::State& state) {
  // Drawn once outside the loop, so only making and destroying the copy is timed; ClobberMemory
  // makes the compiler treat the copied bytes as really written.
  const tarno::TrayPicture picture = tarno::draw_tray_icon();
  for (auto _ : state) {
    tarno::TrayPicture copy = picture;
    benchmark::DoNotOptimize(copy);
    benchmark::ClobberMemory();
  }
}

void recent_query(benchmark::State& state) {
  const auto reader = tarno::read_worker_sender(*library->workers);
  for (auto _ : state) {
    auto rows = tarno::request_query_objects(reader, tarno::kRecentClipsQuery, {});
    // Exactly nine rows are expected from the seeded clips, so a query that finds too little
    // cannot pass as a fast one.
    if (!rows || rows->size() != 9) state.SkipWithError("the query did not answer nine rows");
  }
}

// SELECT 1 touches no table, which leaves the cost of sending a request to the reader and getting
// its answer back; recent_query pays the same on top of its own work.
void reader_round_trip(benchmark::State& state) {
  const auto reader = tarno::read_worker_sender(*library->workers);
  for (auto _ : state)
    benchmark::DoNotOptimize(tarno::request_query_objects(reader, "SELECT 1", {}));
}

std::unique_ptr<tarno::InstalledApps> desktop_apps;
// A default that main may replace with a pointer into the environment, so the string is not owned
// here.
const char* icon_name = "chromium";

// HOME is the temporary home by now, set by BenchLibrary::open, so the folder being emptied is not
// one in the user's own home.
void app_icon_cold(benchmark::State& state) {
  const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / "icons";
  for (auto _ : state) {
    // Without emptying the folder before each call, only the first iteration would be uncached;
    // the removal itself is kept off the clock.
    state.PauseTiming();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    state.ResumeTiming();
    benchmark::DoNotOptimize(tarno::app_icon(desktop_apps.get(), icon_name, folder));
  }
}

void app_icon_cached(benchmark::State& state) {
  // A folder apart from the one app_icon_cold empties: with repetitions interleaved, a shared one
  // could lose its icon between two runs.
  const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / "icons-kept";
  // This untimed call fills the cache, and also finds out whether the machine has an icon for the
  // name at all.
  if (!tarno::app_icon(desktop_apps.get(), icon_name, folder)) {
    state.SkipWithError("no icon for that name on this machine");
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarno::app_icon(desktop_apps.get(), icon_name, folder));
  }
}

// 100,000 clips of every kind, a share of them sensitive, trashed or expired; the newest 2,000
// are pictures, so the query walks past them.
bool seed_library() {
  const auto writer = tarno::write_worker_sender(*library->workers);
  if (!tarno::request_open(writer)) return false;
  // Each property follows from the row number, and created_at grows by a second per row, so the
  // highest numbers are the newest. Row 91 is text, sensitive (7 x 13) and trashed (13 x 7), has
  // no expiry and was created at 00:01:31. The CASE order matters: row 170 divides by both 10 and
  // 17 and becomes an image, not a file.
  const auto seeded = tarno::request_execute(
      writer,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 100000) "
      "INSERT INTO clips (id,type,content,preview,title,meta,pinned,sensitive,ephemeral,"
      "expires_at,collection_ids,created_at,updated_at,deleted_at,hash,fields_clock,members) "
      "SELECT printf('c%06d',i), CASE WHEN i > 98000 OR i % 10 = 0 THEN 'image' WHEN i % 17 = 0 "
      "THEN 'file' ELSE 'text' END, 'content ' || i, 'preview ' || i, 'title ' || i, '{}', 0, "
      "i % 7 = 0, 0, CASE WHEN i % 5 = 0 THEN '2020-01-01T00:00:00.000Z' END, '[]', "
      "strftime('%Y-%m-%dT%H:%M:%fZ','2024-01-01', '+' || i || ' seconds'), "
      "'2024-01-01T00:00:00.000Z', CASE WHEN i % 13 = 0 THEN '2024-02-01T00:00:00.000Z' END, "
      "'sha256:' || i, '{\"counter\":1,\"deviceId\":\"d\"}', '{}' FROM n",
      {});
  if (!seeded) std::cerr << seeded.error() << "\n";
  return seeded.ok();
}

// Only aggregates are printed, so min and max are added to the library's own; both lambdas
// dereference an element and need at least one repetition. Returning the benchmark lets the caller
// chain its unit.
benchmark::internal::Benchmark* with_range(benchmark::internal::Benchmark* b) {
  return b->Repetitions(15)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics(
          "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->ComputeStatistics("max", [](const std::vector<double>& v) {
        return *std::max_element(v.begin(), v.end());
      });
}

}  // namespace

int main(int argc, char** argv) {
  library = BenchLibrary::open("tray-bench");
  if (!library || !seed_library()) {
    std::cerr << "the library could not be made\n";
    return 1;
  }
  // Has to be set before build_tray, which gets the tray through these services.
  library->services->tray = &fake_tray;
  if (!tarno::build_tray(*library->services, {})) return 1;
  // Takes the first refresh, which may still have something to update, out of the timed loop.
  tarno::refresh_tray_menu(*library->services);
  desktop_apps = tarno::linux_platform::make_gio_installed_apps("");
  if (const char* name = std::getenv("TARNO_BENCH_ICON_APP")) icon_name = name;

  for (auto* b : {
           benchmark::RegisterBenchmark("refresh_tray_menu/unchanged", refresh_unchanged),
           benchmark::RegisterBenchmark("floor/four_lock_sections", four_lock_sections),
           benchmark::RegisterBenchmark("picture/stack", draw_stack_picture),
           benchmark::RegisterBenchmark("picture/paused", draw_paused_picture),
           benchmark::RegisterBenchmark("floor/copy_picture", copy_picture),
       }) {
    with_range(b)->Unit(benchmark::kMicrosecond);
  }
  // Registered apart from the first group only because these are reported in milliseconds.
  for (auto* b : {
           benchmark::RegisterBenchmark("recent_query/100000_clips", recent_query),
           benchmark::RegisterBenchmark("floor/reader_round_trip", reader_round_trip),
           benchmark::RegisterBenchmark("app_icon/cold", app_icon_cold),
           benchmark::RegisterBenchmark("app_icon/cached", app_icon_cached),
       }) {
    with_range(b)->Unit(benchmark::kMillisecond);
  }
  std::vector<char*> args(argv, argv + argc);
  // Repetitions of the benchmark and its floor alternate at random.
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  // The list holds a pointer into interleave, so that string must live until Initialize has read
  // the arguments.
  args.push_back(interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  // Printed with the run's context, ahead of the results.
  benchmark::AddCustomContext("aggregates", "min, median and max of 15 repetitions");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Stops the runtime and deletes the temporary home, including both icon folders.
  library->close();
  return 0;
}
