// Cloud backups on loopback, against the tests' fake drive, timed by hand in alternating rounds:
//  - uploading a 1 GiB staged archive (session, then the watched PUT) beside a bare libcurl PUT of
//    the same file to the same server, the floor;
//  - downloading it into a new staged archive beside a bare libcurl GET written to a file;
//  - the sign-in's round trip: listener started, the browser's redirect answered, the query back.
// Transfers report min / p50 / max in MB/s and the ratio of medians to the floor; the round trip
// reports milliseconds.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "backup/drive_client.h"
#include "backup/oauth_loopback.h"
#include "backup/staging.h"
#include "core/clock.h"
#include "support/drive_provider.h"
#include "support/test_paths.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr std::uint64_t kArchiveBytes = 1ull << 30;
constexpr int kRounds = 3;
constexpr const char* kToken = "at-bench";
constexpr const char* kArchiveType = "application/vnd.tarno.backup-archive";

struct Spread {
  double min, p50, max;
};
// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty. Three
// rounds give the true middle at index 1; fifty give index 25, the upper of the two middles.
Spread spread_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}
double seconds_of(const std::function<void()>& work) {
  const auto start = Steady::now();
  work();
  return std::chrono::duration<double>(Steady::now() - start).count();
}
// Fits transfers of the whole archive alone, and counts megabytes of 10^6 bytes: 1 GiB is about
// 1,073.7 MB, so 2 seconds give about 537 MB/s.
double mb_per_s(double seconds) {
  return static_cast<double>(kArchiveBytes) / 1e6 / seconds;
}
void report(benchmark::State& state, const std::string& name, const Spread& s, const char* unit) {
  state.counters[name + "_min_" + unit] = s.min;
  state.counters[name + "_p50_" + unit] = s.p50;
  state.counters[name + "_max_" + unit] = s.max;
}

// A staged archive of 1 GiB of varied bytes.
std::string make_archive(const fs::path& folder) {
  auto fresh = new_staged_archive(folder);
  if (!fresh) throw std::runtime_error(fresh.error());
  // O_EXCL makes the open fail if the file already exists, so an earlier archive is not
  // overwritten.
  const int fd = ::open(fresh->second.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  std::vector<std::uint8_t> piece(kCopyPiece);
  // Whole pieces are written, so kCopyPiece must divide kArchiveBytes for the file to have exactly
  // that size. The bare PUT announces that size and the download check compares against it.
  for (std::uint64_t written = 0; written < kArchiveBytes; written += piece.size()) {
    // One byte in 64 is set and the rest stay zero. The cast keeps the low eight bits, so the
    // first piece holds 0, 64, 128, 192, then 0 again.
    for (std::size_t i = 0; i < piece.size(); i += 64) piece[i] = std::uint8_t(written / 64 + i);
    if (write_all_fd(fd, piece)) throw std::runtime_error("cannot write the archive");
  }
  ::close(fd);
  return fresh->first;
}

// The floor: the same bytes through libcurl alone, no session, reader or watchdog.
void bare_put(const std::string& url, const fs::path& file) {
  FILE* in = std::fopen(file.c_str(), "rb");
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Ignores proxies set in the environment, which could otherwise take the loopback transfer
  // elsewhere.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  // With no read callback set, libcurl reads this FILE with fread.
  curl_easy_setopt(c, CURLOPT_READDATA, in);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(kArchiveBytes));
  curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 1L << 20);
  // The empty value removes the Expect header. Otherwise libcurl may pause for a 100 Continue
  // before sending the body, which would slow the floor. The list must live until the transfer
  // ends.
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  // Drops the reply body. Returning less than n would abort the transfer, and the plus turns the
  // lambda into the plain function pointer this variadic call needs.
  curl_easy_setopt(
      c, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t, std::size_t n, void*) { return n; });
  curl_easy_perform(c);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  std::fclose(in);
}
void bare_get(const std::string& url, const fs::path& file) {
  FILE* out = std::fopen(file.c_str(), "wb");
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  const std::string auth = std::string("Authorization: Bearer ") + kToken;
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(CURL_MAX_READ_SIZE));
  curl_easy_setopt(c, CURLOPT_WRITEDATA, out);
  curl_easy_perform(c);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  std::fclose(out);
  // Deleted within the caller's timing, as the staged download is, so both sides bear that cost.
  fs::remove(file);
}

void BM_CloudBackupOfOneGibibyte(benchmark::State& state) {
  // The process id keeps runs at the same time out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("drive-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  testing::DriveProvider drive(testing::fakes_dir(), kToken);
  DriveClientSettings settings;
  settings.api_url = drive.base();
  settings.user_agent = "Tarno/bench";
  settings.allow_loopback_http = true;
  const std::string name = make_archive(folder);
  std::vector<double> up, up_floor, down, down_floor;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      // Set by the upload and needed by the download and the delete. It stays empty when the
      // upload fails, which ends the rounds.
      std::string id;
      up.push_back(mb_per_s(seconds_of([&] {
        auto sent = upload_drive_archive(folder, settings, name, kToken, "{}", kArchiveType,
                                         system_clock());
        if (!sent || sent->status != 200) {
          state.SkipWithError(sent ? sent->body.c_str() : sent.error().c_str());
          return;
        }
        id = nlohmann::json::parse(sent->body).at("id").get<std::string>();
      })));
      if (id.empty()) break;
      down.push_back(mb_per_s(seconds_of([&] {
        auto got = download_drive_archive(folder, settings, id, kToken, system_clock());
        if (!got || !got->archive || got->archive->size != kArchiveBytes) {
          state.SkipWithError("the download failed");
          return;
        }
        fs::remove(folder / got->archive->name);
      })));
      // Removes the uploaded copy so that 1 GiB does not pile up on the server each round.
      drive.request("DELETE", "/drive/v3/files/" + id, "");
      // The floor, on the same server with the same file.
      up_floor.push_back(
          mb_per_s(seconds_of([&] { bare_put(drive.base() + "/__seed/floor", folder / name); })));
      down_floor.push_back(mb_per_s(seconds_of(
          [&] { bare_get(drive.base() + "/drive/v3/files/floor?alt=media", folder / "floor"); })));
      drive.request("DELETE", "/drive/v3/files/floor", "");
    }
  }
  // Comes before the early return, so the archive is deleted after a failed run too.
  fs::remove_all(folder);
  // A failed first upload leaves the other lists empty, and spread_of cannot take an empty list.
  if (up.empty() || down.empty()) return;
  const auto u = spread_of(up), uf = spread_of(up_floor), d = spread_of(down),
             df = spread_of(down_floor);
  report(state, "upload", u, "MBps");
  report(state, "upload_floor", uf, "MBps");
  report(state, "download", d, "MBps");
  report(state, "download_floor", df, "MBps");
  // A ratio of speeds, so higher is better: 400 MB/s against a floor of 500 gives 0.8.
  state.counters["upload_to_floor"] = u.p50 / uf.p50;
  state.counters["download_to_floor"] = d.p50 / df.p50;
}
// The rounds are inside the loop body, so one iteration is fixed; otherwise the library could
// repeat the whole set.
BENCHMARK(BM_CloudBackupOfOneGibibyte)->Iterations(1)->Unit(benchmark::kSecond);

std::string browser_redirect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET /?state=s&code=c HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char piece[4096];
    // Reads until the listener closes the connection or an error occurs, so the function returns
    // when the answer is complete.
    for (ssize_t got; (got = ::recv(fd, piece, sizeof piece, 0)) > 0;) answer.append(piece, got);
  }
  ::close(fd);
  return answer;
}

void BM_SignInRoundTrip(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    for (int round = 0; round < 50; ++round) {
      ms.push_back(1000 * seconds_of([&] {
                     const auto port = oauth_loopback_start();
                     // Must run on its own thread: browser_redirect blocks until it is answered,
                     // and a deferred wait would not start before get. The port is captured by
                     // reference, which holds because get finishes the wait before the port goes
                     // out of scope.
                     auto waiting = std::async(std::launch::async, [&] {
                       return oauth_loopback_wait(*port, 300, real_loopback_seams());
                     });
                     browser_redirect(*port);
                     if (!waiting.get()) state.SkipWithError("the wait failed");
                   }));
    }
  }
  report(state, "sign_in", spread_of(ms), "ms");
}
BENCHMARK(BM_SignInRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarno

BENCHMARK_MAIN();
