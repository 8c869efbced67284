// Throughput of blob sealing and opening at 1 MiB and 8 MiB: the in-memory work (hash, derived IV,
// AES-256-GCM) and the whole commands with their file write (flushed) and read.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "blob_crypto/blob_crypto.h"
#include "storage/blob_seal.h"
#include "storage/blob_store.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Fills the buffer by a fixed formula, so every run seals identical data. The product is formed
// before the shift and the cast keeps the low eight bits: with a 64-bit size_t the bytes begin 0,
// 243, 230.
Bytes payload(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 2654435761u >> 7);
  return bytes;
}

// A fixed key, bytes 1, 8, 15 and so on, shared by all four benchmarks; with it and the fixed
// payload, the derived IV repeats from run to run.
const BlobKey kKey = [] {
  BlobKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return key;
}();

// Owns a fresh directory for one benchmark run and deletes it with its contents at scope end.
// Declare it before the store that lives inside it, so the store is destroyed first.
struct TempBlobFolder {
  TempBlobFolder() {
    std::string pattern = (fs::temp_directory_path() / "tarno-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern must be a writable string, and root is
    // taken from it only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
  }
  ~TempBlobFolder() { fs::remove_all(root); }
  fs::path root;
};

// What blob_seal computes before it writes: id, deterministic IV and the sealed bytes.
void BM_SealInMemory(benchmark::State& state) {
  const Bytes plaintext = payload(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto id = blob_id_of(plaintext);
    auto iv = derive_blob_iv(kKey, plaintext);
    auto sealed = encrypt_blob(kKey, *iv, plaintext);
    // Nothing else reads the id, so without this the hashing could be optimized away.
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(sealed);
  }
  // Counts plaintext bytes, so sealing and opening rates compare directly.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpenInMemory(benchmark::State& state) {
  const Bytes plaintext = payload(static_cast<std::size_t>(state.range(0)));
  // The IV and the sealed bytes are prepared once, outside the loop, so only decryption is timed.
  const BlobIv iv = *derive_blob_iv(kKey, plaintext);
  const Bytes sealed = encrypt_blob(kKey, iv, plaintext).value();
  for (auto _ : state) {
    auto opened = decrypt_blob(kKey, iv, sealed);
    if (!opened) state.SkipWithError("did not open");
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The whole blob_seal command, replacing the file each time so every iteration writes and flushes;
// measured in wall time, since the flush waits for the disk.
void BM_SealCommand(benchmark::State& state) {
  TempBlobFolder folder;
  const BlobStore store(folder.root / "blobs");
  const Bytes plaintext = payload(static_cast<std::size_t>(state.range(0)));
  const bridge::RawRequest request{plaintext,
                                   {{"tarno-blob-key", base64_encode(kKey)},
                                    {"tarno-blob-iv", "deterministic"},
                                    {"tarno-blob-overwrite", "1"}}};
  for (auto _ : state) {
    auto reply = blob_seal(store, request);
    if (!reply) state.SkipWithError(reply.error().c_str());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpenCommand(benchmark::State& state) {
  TempBlobFolder folder;
  const BlobStore store(folder.root / "blobs");
  const Bytes plaintext = payload(static_cast<std::size_t>(state.range(0)));
  // Sealed once, untimed; every iteration opens this same file, so reads can come from the
  // system's file cache.
  auto sealed = blob_seal(store, bridge::RawRequest{plaintext,
                                                    {{"tarno-blob-key", base64_encode(kKey)},
                                                     {"tarno-blob-iv", "deterministic"}}})
                    .value();
  const std::string key = base64_encode(kKey);
  for (auto _ : state) {
    auto reply = blob_open(store, sealed.id, key, sealed.iv);
    // The reply must be exactly one byte longer than the plaintext: 1,048,577 bytes for the 1 MiB
    // case.
    if (!reply || reply.value().size() != plaintext.size() + 1) state.SkipWithError("not opened");
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

constexpr std::int64_t kMiB = 1 << 20;
BENCHMARK(BM_SealInMemory)->Arg(kMiB)->Arg(8 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenInMemory)->Arg(kMiB)->Arg(8 * kMiB)->Unit(benchmark::kMillisecond);
// UseRealTime bases the commands' rates on wall time, while the in-memory pair above uses CPU
// time.
BENCHMARK(BM_SealCommand)->Arg(kMiB)->Arg(8 * kMiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCommand)->Arg(kMiB)->Arg(8 * kMiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarno

BENCHMARK_MAIN();
