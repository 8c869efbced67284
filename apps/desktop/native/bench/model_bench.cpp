// Model files: a verified download of the pinned language model over loopback beside a bare
// transfer of the same bytes (the floor), the re-hash a resume does of a 90 MB partial file beside
// a plain read of it, and the `llm_models` reply the pages poll every 500 ms.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bridge/encode.h"
#include "download/pinned_models.h"
#include "download/verified_download.h"
#include "llm/llm_commands.h"
#include "support/model_server.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace tarno {
namespace {

fs::path cache_models() {
  return testing::deps_cache_dir() / "models";
}

const PinnedModel& lite() {
  for (const auto& m : kPinnedModels)
    if (m.relative_path.starts_with("llm/")) return m;
  std::abort();
}

testing::ModelServer& server() {
  static testing::ModelServer s(testing::scripts_dir(), cache_models(), false);
  return s;
}

// The downloaded copy and the partial file (about 188 MB), removed again when the program exits.
struct ScratchFolder {
  fs::path dir = fs::temp_directory_path() / ("tarno-model-bench-" + std::to_string(::getpid()));
  ScratchFolder() { fs::create_directories(dir); }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

const fs::path& scratch() {
  static ScratchFolder folder;
  return folder.dir;
}

void BM_VerifiedDownload(benchmark::State& state) {
  const auto& m = lite();
  auto target = scratch() / "model.gguf";
  for (auto _ : state) {
    fs::remove(target);
    DownloadRequest request{server().url(std::string(m.source_path)),
                            target,
                            std::string(m.sha256),
                            m.bytes,
                            {},
                            nullptr};
    auto end = download_verified_file(request, [](const DownloadReport&) {});
    if (!end) state.SkipWithError(end.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.bytes));
}

// The floor: the same bytes over the same server, neither written nor hashed.
void BM_BareTransfer(benchmark::State& state) {
  const auto& m = lite();
  auto url = server().url(std::string(m.source_path));
  for (auto _ : state) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 65536L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t, std::size_t n, void*) { return n; });
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.bytes));
}

fs::path partial_90mb() {
  static fs::path path = [] {
    auto p = scratch() / "partial.part";
    std::ifstream in(cache_models() / fs::path(lite().source_path), std::ios::binary);
    std::vector<char> bytes(90'000'000);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(p, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }();
  return path;
}

void BM_ResumeRehash(benchmark::State& state) {
  auto path = partial_90mb();
  for (auto _ : state) benchmark::DoNotOptimize(sha256_file_hex(path));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 90'000'000));
}

// The floor: reading the partial file in the same 64 KiB pieces without hashing.
void BM_PlainRead(benchmark::State& state) {
  auto path = partial_90mb();
  std::vector<char> buffer(kReadBuffer);
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 90'000'000));
}

void BM_LlmModelsReply(benchmark::State& state) {
  auto root = scratch() / "models";
  fs::create_directories(root / "llm");
  std::ofstream(root / "llm" / "SmolLM2-135M-Instruct.Q4_1.gguf.part") << "partial";
  LlmState llm;
  for (auto _ : state) benchmark::DoNotOptimize(bridge::encode_reply(llm_models_reply(llm, root)));
}

BENCHMARK(BM_VerifiedDownload)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_BareTransfer)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_ResumeRehash)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_LlmModelsReply)->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace
}  // namespace tarno

BENCHMARK_MAIN();
