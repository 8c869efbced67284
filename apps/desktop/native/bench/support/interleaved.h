// A benchmark beside its floor, both run as interleaved repetitions so a busy machine slows them
// alike, reported as min / median / max of the repetitions; and the temporary folder their input
// lives in.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>

namespace tarno::bench {

inline double minimum(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}
inline double maximum(const std::vector<double>& v) {
  return *std::max_element(v.begin(), v.end());
}

// Seven repetitions of `iterations` timed runs each, in milliseconds.
#define TARNO_INTERLEAVED_BENCH(fn, iterations)           \
  BENCHMARK(fn)                                           \
      ->Unit(benchmark::kMillisecond)                     \
      ->Iterations(iterations)                            \
      ->Repetitions(7)                                    \
      ->ComputeStatistics("min", ::tarno::bench::minimum) \
      ->ComputeStatistics("max", ::tarno::bench::maximum) \
      ->ReportAggregatesOnly(true)

// Runs the registered benchmarks with their repetitions alternating rather than one block after
// the other; `prepare` makes their input before any timing starts, `finish` runs after the last.
inline int run_interleaved(int argc, char** argv, const std::function<void()>& prepare,
                           const std::function<void()>& finish = {}) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  prepare();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (finish) finish();
  return 0;
}

// A folder of its own under the temporary directory, deleted with everything in it at the end.
struct TempFolder {
  explicit TempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::filesystem::path path;
};

}  // namespace tarno::bench
