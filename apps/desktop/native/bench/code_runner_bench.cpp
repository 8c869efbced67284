// The code runner's own cost: running `true` through the sandbox and as a plain process group,
// beside a floor that forks and waits for the same program without pipes or containment; and the
// update check against a signed feed on loopback. Compare the medians of the repetitions.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "core/base64.h"
#include "os_integration/programs.h"
#include "preview/code_runner.h"
#include "support/site_server.h"
#include "updater/update_feed.h"

namespace tarno {
namespace {

// Shared body of both code runner benchmarks. Containment is checked before the loop, so where no
// sandbox can be made the benchmark reports an error instead of a time under the sandbox's name.
void run_true(benchmark::State& state, bool sandbox) {
  CodeRunnerOptions options;
  options.path_list = current_path_list();
  options.allow_sandbox = sandbox;
  if (sandbox && code_containment(options.path_list) != CodeContainment::Sandbox) {
    state.SkipWithError("bubblewrap cannot make its namespace here");
    return;
  }
  for (auto _ : state) {
    auto run = run_code("true", "shell", options, system_clock());
    if (!run || run->exit_code != 0) state.SkipWithError("the run failed");
  }
}

void BM_RunTrueInTheSandbox(benchmark::State& state) {
  run_true(state, true);
}
void BM_RunTrueAsAProcessGroup(benchmark::State& state) {
  run_true(state, false);
}

// The path search for bash happens once, outside the loop, so each pass times the fork, the exec,
// bash's own start and the wait.
void BM_ForkAndWaitFloor(benchmark::State& state) {
  const auto bash = find_program("bash", current_path_list());
  for (auto _ : state) {
    const pid_t pid = ::fork();
    // If the exec fails, the child must leave through _exit: returning would carry on the
    // benchmark in a second process, and exit would run the parent's exit handlers again.
    if (pid == 0) {
      ::execl(bash->c_str(), "bash", "--noprofile", "--norc", "-c", "true", nullptr);
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}

void BM_UpdateCheckOnLoopback(benchmark::State& state) {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* keygen = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY_keygen_init(keygen);
  EVP_PKEY_keygen(keygen, &key);
  EVP_PKEY_CTX_free(keygen);
  const std::string feed = R"({"version":"9.9.9","page":"https://tarno.app/download"})";
  // An Ed25519 signature is 64 bytes and its raw public key 32; both lengths go in as buffer
  // capacities.
  std::vector<std::uint8_t> signature(64), raw(32);
  std::size_t length = signature.size(), raw_length = raw.size();
  EVP_MD_CTX* signer = EVP_MD_CTX_new();
  // The digest argument is null because Ed25519 does its own hashing, and OpenSSL signs with it in
  // one EVP_DigestSign call.
  EVP_DigestSignInit(signer, nullptr, nullptr, nullptr, key);
  EVP_DigestSign(signer, signature.data(), &length,
                 reinterpret_cast<const unsigned char*>(feed.data()), feed.size());
  EVP_MD_CTX_free(signer);
  EVP_PKEY_get_raw_public_key(key, raw.data(), &raw_length);
  EVP_PKEY_free(key);
  const std::string signed_text = base64_encode(signature);
  // The handler holds feed and signed_text by reference; they are declared before the server and
  // so outlive it.
  testing::SiteServer site([&](const testing::SiteRequest& request) {
    return testing::SiteReply{"200 OK", {}, request.path.ends_with(".sig") ? signed_text : feed};
  });
  UpdateFeedSettings settings;
  settings.feed_url = site.origin() + "/latest.json";
  settings.public_key = base64_encode(raw);
  settings.allow_loopback_http = true;
  for (auto _ : state) {
    // The feed offers 9.9.9 to a caller at 0.6.0, so an empty offer counts as a failure too.
    auto offered = check_for_update(settings, "0.6.0");
    if (!offered || !offered.value())
      state.SkipWithError(offered ? "nothing offered" : offered.error().c_str());
  }
}

// Real time is needed because the work happens in child processes, which this thread's CPU time
// leaves out.
BENCHMARK(BM_RunTrueInTheSandbox)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunTrueAsAProcessGroup)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ForkAndWaitFloor)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdateCheckOnLoopback)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarno

BENCHMARK_MAIN();
