// Throughput of the file manager's "hash" action on a 1 GiB file, beside a floor that reads the
// same file in the same 1 MiB chunks without hashing. Both run as interleaved repetitions, so a
// busy machine slows them alike; compare the medians. The file lives in a temporary folder that
// is deleted at the end.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "os_integration/explorer_actions.h"
#include "support/interleaved.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileSize = std::size_t{1} << 30;
constexpr std::size_t kChunk = std::size_t{1} << 20;

struct BigFile {
  BigFile() {
    std::vector<char> chunk(kChunk);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t written = 0; written < kFileSize; written += kChunk) {
      // Different bytes in every chunk, so nothing downstream can shortcut repeats.
      for (std::size_t i = 0; i < kChunk; ++i) {
        chunk[i] = static_cast<char>((written + i) * 2654435761u >> 13);
      }
      out.write(chunk.data(), static_cast<std::streamsize>(kChunk));
    }
    if (!out.flush()) std::abort();
  }
  bench::TempFolder folder{"tarno-hash-bench"};
  fs::path path = folder.path / "one-gib.bin";
};

std::unique_ptr<BigFile>& big_file_slot() {
  static std::unique_ptr<BigFile> file;
  return file;
}

BigFile& big_file() {
  return *big_file_slot();
}

void BM_HashAction(benchmark::State& state) {
  const fs::path& path = big_file().path;
  for (auto _ : state) {
    auto outcome = run_explorer_action("hash", path, std::nullopt);
    if (!std::holds_alternative<ClipboardText>(outcome)) state.SkipWithError("hash failed");
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_ReadFloor(benchmark::State& state) {
  const fs::path& path = big_file().path;
  std::vector<char> chunk(kChunk);
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::size_t total = 0;
    while (in.read(chunk.data(), static_cast<std::streamsize>(kChunk)) || in.gcount() > 0) {
      total += static_cast<std::size_t>(in.gcount());
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

TARNO_INTERLEAVED_BENCH(BM_HashAction, 1);
TARNO_INTERLEAVED_BENCH(BM_ReadFloor, 1);

}  // namespace
}  // namespace tarno

int main(int argc, char** argv) {
  // The 1 GiB file is made before any timing starts and deleted before the program ends.
  return tarno::bench::run_interleaved(
      argc, argv, [] { tarno::big_file_slot() = std::make_unique<tarno::BigFile>(); },
      [] { tarno::big_file_slot().reset(); });
}
