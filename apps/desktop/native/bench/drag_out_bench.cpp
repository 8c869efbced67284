// Preparing a 20 MB PNG for a drag out (the data URL checked, decoded from base64, the picture
// decoded as a check, the bytes written to an export of their own), beside a floor that only
// decodes the base64 and writes the bytes. Both run as interleaved repetitions, so a busy machine
// slows them alike; compare the medians. The drag cache lives in a temporary folder deleted at the
// end.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "clipboard/image.h"
#include "core/base64.h"
#include "os_integration/drag_out.h"
#include "support/interleaved.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;

// A noisy picture compresses little: 2,560 x 2,048 RGBA gives a PNG of about 20 MB.
constexpr std::uint32_t kWidth = 2560;
constexpr std::uint32_t kHeight = 2048;

struct Fixture {
  Fixture() {
    ::setenv("XDG_CACHE_HOME", temp.path.c_str(), 1);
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
  bench::TempFolder temp{"tarno-drag-bench"};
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
  const fs::path file = f.temp.path / "floor.png";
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

TARNO_INTERLEAVED_BENCH(BM_PrepareDragImage, 3);
TARNO_INTERLEAVED_BENCH(BM_DecodeAndWriteFloor, 3);

}  // namespace
}  // namespace tarno

int main(int argc, char** argv) {
  return tarno::bench::run_interleaved(argc, argv, [] { (void)tarno::fixture(); });
}
