// The meaning vectors of `clip_search_vectors`, copied into memory so that a search by meaning
// reads no page of the file. The table stays the stored truth: the copy is made from it by a
// background warm-up after each opening, kept in step by the writer after each write, and until
// it is warm every search goes through the table as before. Only the pages' nearest-vectors
// statement is answered from it, row for row and byte for byte as the table answers it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/secure_store.h"
#include "storage/connection.h"
#include "storage/database_open.h"
#include "storage/sql_statements.h"

namespace tarno {

// The nearest-vectors statement the pages send, the one the copy answers.
inline constexpr std::string_view kNearestVectorsSql =
    "SELECT clip_id, clip_type, pinned, distance FROM clip_search_vectors "
    "WHERE embedding MATCH $1 AND k = $2 ORDER BY distance";

class VectorCopy : public std::enable_shared_from_this<VectorCopy> {
 public:
  // The name of the warm-up's thread.
  static constexpr const char* kWarmUpThreadName = "tarno-vectors";
  // A search reads at least twice this many numbers (32 MiB of vectors) before it is shared
  // between threads: below that, waking them costs more than it saves.
  static constexpr std::size_t kScoringShare = 4 * 1024 * 1024;
  // Rows read between two looks at whether the warm-up should stop.
  static constexpr std::size_t kWarmUpStep = 1024;

  enum class Phase { Closed, Warming, Warm };

  VectorCopy();
  VectorCopy(const VectorCopy&) = delete;
  VectorCopy& operator=(const VectorCopy&) = delete;
  ~VectorCopy();

  // ---- reader side ----

  // The JSON text of the rows `sql` with `params` would read from the table, when the copy is
  // warm and the statement is the nearest-vectors one with parameters it takes as the table does;
  // none otherwise, and the statement goes to the table.
  std::optional<std::string> answer(std::string_view sql, const std::vector<Json>& params) const;

  // ---- writer side (the writer's thread only) ----

  // After the writer's opening: the copy follows `writer`'s changes and a warm-up starts on a
  // thread of its own, with a read connection opened like the reader's.
  void opened(Connection& writer, std::shared_ptr<SecureStore> store,
              std::shared_ptr<const DatabaseOpenState> open_state);
  // After each Execute or ExecuteBatch: brings the copy in step with what the statements wrote,
  // once no transaction is open. `sql` are the statements' texts.
  void after_write(Connection& writer, const std::vector<std::string_view>& sql);
  // The writer's connection closes: nothing is answered until the next opening warms again.
  // Waits until any warm-up has stopped.
  void closed();

  // ---- state ----

  Phase phase() const;
  // Waits until the copy is warm or `limit` passes; true when warm.
  bool wait_warm(std::chrono::milliseconds limit) const;
  // Searches answered from memory since the start.
  std::uint64_t answered() const { return answered_.load(); }
  // Vectors held, and the bytes they and their columns take.
  std::size_t size() const;
  std::size_t bytes() const;
  // Tests: the share, so that a small copy is split too.
  void set_scoring_share(std::size_t floats);
  // Tests: runs on the warm-up's thread before it reads anything.
  void set_warm_up_gate(std::function<void()> gate);

  // One vector row as the table holds it.
  struct Row {
    std::vector<float> embedding;
    SqlValue clip_id, clip_type, pinned;
    // Where sqlite-vec keeps it: equal distances come out by chunk, and last offset first within
    // one.
    std::int64_t chunk = 0, offset = 0;
  };

 private:
  struct Table;
  struct Crew;

  void start_warm_up(std::uint64_t epoch);
  void warm_up(std::uint64_t epoch, const std::stop_token& stop);
  void reset(Phase phase);
  void apply(std::int64_t rowid, std::optional<Row> row);

  mutable std::shared_mutex lock_;
  mutable std::condition_variable_any changed_;
  Phase phase_ = Phase::Closed;
  std::uint64_t epoch_ = 0;
  int warming_ = 0;  // warm-up threads still running
  std::size_t scoring_share_ = kScoringShare;
  mutable std::mutex crew_lock_;
  mutable std::unique_ptr<Crew> crew_;
  std::unique_ptr<Table> table_;
  // While warming: what the writer read after its commits, which wins over the warm-up's rows.
  std::unordered_map<std::int64_t, std::optional<Row>> overlay_;
  std::function<void()> gate_;
  std::shared_ptr<SecureStore> store_;
  std::shared_ptr<const DatabaseOpenState> open_state_;

  // The writer's own: rowids its statements touched since the last commit, and the vector table's
  // schema rows seen.
  std::vector<std::int64_t> touched_;
  bool open_ = false;
  bool rewarm_ = false;
  std::optional<std::string> schema_;

  mutable std::atomic<std::uint64_t> answered_{0};
};

// The squared-distance order of every row against `query`, as a dot product written for the
// compiler to vectorise; exposed for the benchmark's floor and the tests.
void vector_scores(const float* vectors, std::size_t count, std::size_t dimension,
                   const float* query, const float* norms, float* scores);

}  // namespace tarno
