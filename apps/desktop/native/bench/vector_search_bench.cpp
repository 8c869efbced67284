// Search by meaning on an encrypted library of 10,000 and then 100,000 vectors of 384 numbers,
// k = 360, as the pages ask it (database_select through the bridge and the read worker), beside
// the floor: the dot product of the query with every vector held in one float array in memory.
// They alternate query by query, with the copy scored by one thread only as a third, so that a
// busy machine weighs on all alike. Also: the table's
// own answer to the same queries (the path before the copy is warm, and the reference the copy's
// top 10 are checked against), the warm-up after a cold opening, and the copy's memory.
//
//     vector_search_bench [rounds]    prints min / median / p95 / max in milliseconds per figure
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "storage/database_key.h"
#include "storage/database_open.h"
#include "storage/database_workers.h"
#include "storage/paths.h"
#include "storage/vector_copy.h"
#include "support/bench_library.h"

namespace {

using tarno::Json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kDimension = 384;
constexpr int kNeighbours = 360;
constexpr int kQueries = 20;

struct Stats {
  double min, p50, p95, max;
};

Stats stats_of(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) {
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * (ms.size() - 1) + 0.5))];
  };
  return {ms.front(), at(0.5), at(0.95), ms.back()};
}

void print(const char* name, const Stats& s) {
  std::printf("%-44s min %8.2f  p50 %8.2f  p95 %8.2f  max %8.2f ms\n", name, s.min, s.p50, s.p95,
              s.max);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sentence embeddings gather around topics: unit vectors scattered around 256 centres.
class Embeddings {
 public:
  Embeddings() : random_(20261217) {
    for (int c = 0; c < 256; ++c) centres_.push_back(unit(gaussian(1.0f)));
  }
  std::vector<float> next() {
    std::uniform_int_distribution<int> pick(0, static_cast<int>(centres_.size()) - 1);
    const auto& centre = centres_[static_cast<std::size_t>(pick(random_))];
    auto noise = gaussian(0.045f);
    for (std::size_t i = 0; i < kDimension; ++i) noise[i] += centre[i];
    return unit(std::move(noise));
  }

 private:
  std::vector<float> gaussian(float sd) {
    std::normal_distribution<float> normal(0, sd);
    std::vector<float> v(kDimension);
    for (auto& x : v) x = normal(random_);
    return v;
  }
  static std::vector<float> unit(std::vector<float> v) {
    float length = 0;
    for (float x : v) length += x * x;
    for (auto& x : v) x /= std::sqrt(length);
    return v;
  }
  std::mt19937 random_;
  std::vector<std::vector<float>> centres_;
};

struct Bench {
  std::unique_ptr<tarno::bench::BenchLibrary> library;
  Embeddings embeddings;
  std::vector<float> held;  // the floor's copy: every vector, side by side
  std::vector<float> norms;
  std::size_t count = 0;

  tarno::RequestSender writer() const { return tarno::write_worker_sender(*library->workers); }
  tarno::RequestSender reader() const { return tarno::read_worker_sender(*library->workers); }

  tarno::Connection direct() {
    auto path = tarno::resolve_database_path();
    auto key = tarno::database_key(*library->store);
    auto opened = tarno::Connection::open(path.value());
    if (!opened || !key) std::exit(1);
    (void)opened->exec("PRAGMA key = " + tarno::raw_key_literal(key.value()) +
                       "; PRAGMA busy_timeout = 5000;");
    return std::move(opened.value());
  }

  // Closes both workers, adds vectors up to `total` on a connection of its own (as another
  // session of the application would have left them), and opens the library again.
  void grow_to(std::size_t total) {
    (void)tarno::request_close(writer(), std::chrono::seconds(60));
    (void)tarno::request_close(reader(), std::chrono::seconds(60));
    tarno::Connection connection = direct();
    (void)connection.exec("BEGIN");
    auto insert = connection.prepare(
        "INSERT INTO clip_search_vectors (embedding, clip_id, clip_type, pinned) "
        "VALUES (?1, ?2, 'text', 0)");
    if (!insert) std::exit(1);
    for (; count < total; ++count) {
      auto v = embeddings.next();
      sqlite3_stmt* stmt = insert->handle();
      sqlite3_bind_blob(stmt, 1, v.data(), static_cast<int>(v.size() * sizeof(float)),
                        SQLITE_TRANSIENT);
      (void)insert->bind_text(2, "0190c0de-0000-7000-8000-" + std::to_string(100000000000 + count));
      if (sqlite3_step(stmt) != SQLITE_DONE) std::exit(1);
      sqlite3_reset(stmt);
      float norm = 0;
      for (float x : v) norm += x * x;
      held.insert(held.end(), v.begin(), v.end());
      norms.push_back(norm);
    }
    (void)connection.exec("COMMIT");
  }

  std::string select_args(const std::vector<float>& query) const {
    return Json{{"sql", tarno::kNearestVectorsSql}, {"params", {Json(query).dump(), kNeighbours}}}
        .dump();
  }

  void run(std::size_t total, int rounds) {
    grow_to(total);
    std::printf("-- %zu vectors x %zu, k = %d\n", total, kDimension, kNeighbours);
    std::vector<std::vector<float>> queries;
    for (int q = 0; q < kQueries; ++q) queries.push_back(embeddings.next());

    // Cold: the opening, the first search (the table answers it), the warm-up's end.
    const auto opening = Clock::now();
    if (!tarno::request_open(writer())) std::exit(1);
    const auto answered = library->workers->vectors->answered();
    const auto first = Clock::now();
    (void)library->call("database_select", select_args(queries[0]));
    const double first_ms = ms_since(first);
    const char* path = library->workers->vectors->answered() > answered ? "memory" : "the table";
    library->workers->vectors->wait_warm(std::chrono::minutes(5));
    std::printf("cold opening: first search %.1f ms (from %s), copy warm %.1f ms after opening\n",
                first_ms, path, ms_since(opening));

    // The table's answers: the reference for the copy's top 10, and the path before warm.
    std::vector<double> table_ms;
    std::vector<Json> exact;
    tarno::Connection connection = direct();
    (void)connection.exec("PRAGMA cache_size = -65536");
    for (const auto& q : queries) {
      const auto start = Clock::now();
      auto rows = tarno::query_objects_json(connection, tarno::kNearestVectorsSql,
                                            {Json(q).dump(), kNeighbours});
      table_ms.push_back(ms_since(start));
      exact.push_back(Json::parse(rows.value()));
    }

    std::vector<double> tarno_ms, single_ms, floor_ms;
    std::vector<float> scores(count);
    int same_top10 = 0, same_all = 0;
    tarno::VectorCopy& copy = *library->workers->vectors;
    for (int r = 0; r < rounds; ++r) {
      const auto& q = queries[static_cast<std::size_t>(r) % queries.size()];
      auto start = Clock::now();
      const std::string answer = library->call("database_select", select_args(q));
      tarno_ms.push_back(ms_since(start));

      copy.set_scoring_share(std::numeric_limits<std::size_t>::max());
      start = Clock::now();
      (void)library->call("database_select", select_args(q));
      single_ms.push_back(ms_since(start));
      copy.set_scoring_share(tarno::VectorCopy::kScoringShare);

      start = Clock::now();
      tarno::vector_scores(held.data(), count, kDimension, q.data(), norms.data(), scores.data());
      benchmark::DoNotOptimize(scores.data());
      floor_ms.push_back(ms_since(start));

      if (r < kQueries) {
        const Json got = Json::parse(answer);
        const Json& want = exact[static_cast<std::size_t>(r)];
        for (std::size_t i = 0; i < 10 && i < got.size() && i < want.size(); ++i) {
          same_top10 += got[i]["clip_id"] == want[i]["clip_id"];
        }
        same_all += got == want;
      }
    }
    const Stats tarno = stats_of(tarno_ms), floor = stats_of(floor_ms);
    print("meaning search, database_select (copy)", tarno);
    print("the same, scored by one thread", stats_of(single_ms));
    print("floor: dot product in memory", floor);
    print("the table's own search (before warm)", stats_of(table_ms));
    std::printf("ratio to the floor: p50 %.2fx, p95 %.2fx\n", tarno.p50 / floor.p50,
                tarno.p95 / floor.p95);
    std::printf("top 10 equal to the table's: %d of %d; whole answers equal: %d of %d\n",
                same_top10, 10 * std::min(rounds, kQueries), same_all, std::min(rounds, kQueries));
    std::printf("copy in memory: %zu vectors, %.1f MiB\n", library->workers->vectors->size(),
                static_cast<double>(library->workers->vectors->bytes()) / (1024.0 * 1024.0));
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(20, std::atoi(argv[1])) : 100;
  Bench bench;
  bench.library = tarno::bench::BenchLibrary::open("vector-search-bench");
  if (!bench.library) return 1;
  bench.library->call(
      "database_execute",
      Json{{"sql",
            "CREATE VIRTUAL TABLE clip_search_vectors USING vec0(embedding float[384], "
            "clip_id TEXT, clip_type TEXT, pinned INTEGER)"},
           {"params", Json::array()}}
          .dump());
  bench.run(10000, rounds);
  bench.run(100000, rounds);
  bench.library->close();
  return 0;
}
