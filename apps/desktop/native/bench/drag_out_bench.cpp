// Preparing a 20 MB PNG for a drag out (the data URL checked, decoded from base64, the picture
// decoded as a check, the bytes written to an export of their own), beside a floor that only
// decodes the base64 and writes the bytes. Both run as interleaved repetitions, so a busy machine
// slows them alike; compare the medians. The drag cache lives in a temporary folder deleted at the
// end.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "clipboard/image.h"
#include "core/base64.h"
#include "os_integration/drag_out.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;

// A noisy picture compresses little: 2,560 x 2,048 RGBA gives a PNG of about 20 MB.
constexpr std::uint32_t kWidth = 2560;
constexpr std::uint32_t kHeight = 2048;

struct Fixture {
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "tarno-drag-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    ::setenv("XDG_CACHE_HOME", folder.c_str(), 1);
    Image image{kWidth, kHeight, std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight * 4)};
    std::uint32_t seed = 2463534242u;
    for (auto& byte : image.rgba) {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      byte = static_cast<std::uint8_t>(seed);
    }
    auto png = encode_png(image);
    if (!png) std::abort();
    bytes = png->size();
    url = "data:image/png;base64," + base64_encode(*png);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  fs::path folder;
  std::size_t bytes = 0;
  std::string url;
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

void forget(const std::string& file) {
  std::error_code ec;
  fs::remove_all(fs::path(file).parent_path(), ec);
}

void BM_PrepareDragImage(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto item = prepare_drag_image(f.url, "Screenshot.png");
    if (!item) {
      state.SkipWithError(item.error().c_str());
      break;
    }
    state.PauseTiming();
    forget(item->path);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}

void BM_DecodeAndWriteFloor(benchmark::State& state) {
  const Fixture& f = fixture();
  const fs::path file = f.folder / "floor.png";
  for (auto _ : state) {
    auto bytes = base64_decode(std::string_view(f.url).substr(f.url.find(',') + 1));
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()),
               static_cast<std::streamsize>(bytes->size()));
    state.PauseTiming();
    fs::remove(file);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}

double minimum(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}
double maximum(const std::vector<double>& v) {
  return *std::max_element(v.begin(), v.end());
}

#define TARNO_DRAG_BENCH(fn)              \
  BENCHMARK(fn)                           \
      ->Unit(benchmark::kMillisecond)     \
      ->Iterations(3)                     \
      ->Repetitions(7)                    \
      ->ComputeStatistics("min", minimum) \
      ->ComputeStatistics("max", maximum) \
      ->ReportAggregatesOnly(true)

TARNO_DRAG_BENCH(BM_PrepareDragImage);
TARNO_DRAG_BENCH(BM_DecodeAndWriteFloor);

}  // namespace
}  // namespace tarno

int main(int argc, char** argv) {
  // Repetitions of the two run alternately rather than one block after the other.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  // Made before any timing starts.
  (void)tarno::fixture();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
