// The in-memory copy of the meaning vectors: its warm-up, the writer's bringing it in step, and
// the nearest-vectors search over it.
#include "storage/vector_copy.h"

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "bridge/encode.h"
#include "core/threads.h"

namespace tarno {

namespace {

constexpr std::string_view kTable = "clip_search_vectors";
constexpr std::string_view kRowidsTable = "clip_search_vectors_rowids";
// A large search is scored by two threads (the searching one and a helper), in parts small
// enough that a late helper delays it by little. On a busy machine more helpers made the slowest
// searches slower: each one preempted in its part holds the search up.
constexpr std::size_t kScoringThreads = 2;
constexpr std::size_t kPartsPerThread = 4;
constexpr const char* kScoringThreadName = "tarno-vec-score";
// The largest number a vector of the copy or a query may hold: every product and sum of
// squares of such vectors stays finite in single precision, so no score is ever NaN (which
// would break the selection's ordering). Embeddings are of length 1.
constexpr float kLargestNumber = 1e15f;
// sqlite-vec's own bound on k: a larger one is its error to give.
constexpr std::int64_t kMostNeighbours = 4096;

// Eight floats, one AVX register or two SSE ones; only ever inside this file, so the warning
// about passing them differently with and without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
using f32x8 = float __attribute__((vector_size(32)));

[[gnu::always_inline]] inline f32x8 load8(const float* p) {
  f32x8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool is_word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Whether `text` holds `word` (lower case) as a whole word, in any case: "updated_at" is not
// "update".
bool contains_word(std::string_view text, std::string_view word) {
  const auto same = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; };
  for (auto it = text.begin();; ++it) {
    it = std::search(it, text.end(), word.begin(), word.end(), same);
    if (it == text.end()) return false;
    const auto end = it + static_cast<std::ptrdiff_t>(word.size());
    if ((it == text.begin() || !is_word_char(*(it - 1))) &&
        (end == text.end() || !is_word_char(*end))) {
      return true;
    }
  }
}

// The vector table's and its internal tables' rows of the schema, or none when unreadable: they
// change when the table is dropped or made again, and not when another table is (the full-text
// rebuild makes its table again on every run).
std::optional<std::string> vector_schema(Connection& writer) {
  auto rows = writer.prepare(
      "SELECT rowid, rootpage, ifnull(sql, '') FROM sqlite_schema WHERE name = ?1 OR "
      "substr(name, 1, ?2) = ?1 || '_' ORDER BY rowid");
  if (!rows || !rows->bind_text(1, kTable) ||
      !rows->bind_int64(2, static_cast<std::int64_t>(kTable.size() + 1))) {
    return std::nullopt;
  }
  std::string out;
  for (;;) {
    auto row = rows->step();
    if (!row) return std::nullopt;
    if (!row.value()) return out;
    out += std::to_string(rows->column_int64(0)) + ':' + std::to_string(rows->column_int64(1)) +
           ':' + rows->column_text(2) + '\n';
  }
}

// The dimension the pages' declaration gives the table, when the table is exactly theirs:
// "vec0(embedding float[N], clip_id TEXT, clip_type TEXT, pinned INTEGER)". Any other
// declaration (another metric, other columns) is left to the table.
std::optional<std::size_t> declared_dimension(std::string_view create_sql) {
  const auto open = create_sql.find('(');
  if (open == std::string_view::npos || create_sql.back() != ')') return std::nullopt;
  std::string words;
  for (char c : create_sql.substr(open + 1, create_sql.size() - open - 2)) {
    if (!std::isspace(static_cast<unsigned char>(c))) {
      words += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  constexpr std::string_view kHead = "embeddingfloat[";
  constexpr std::string_view kTail = "],clip_idtext,clip_typetext,pinnedinteger";
  if (words.size() <= kHead.size() + kTail.size() || words.rfind(kHead, 0) != 0 ||
      !words.ends_with(kTail)) {
    return std::nullopt;
  }
  const std::string digits = words.substr(kHead.size(), words.size() - kHead.size() - kTail.size());
  if (digits.empty() || digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const auto dimension = static_cast<std::size_t>(std::stoul(digits));
  if (dimension == 0) return std::nullopt;
  return dimension;
}

// A row's columns from `first` on: the embedding, clip_id, clip_type, pinned, chunk_id and
// chunk_offset.
std::optional<VectorCopy::Row> read_row(sqlite3_stmt* stmt, int first) {
  const auto* bytes = sqlite3_column_blob(stmt, first);
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, first));
  if (size == 0 || size % sizeof(float) != 0 || bytes == nullptr) return std::nullopt;
  VectorCopy::Row row;
  row.embedding.resize(size / sizeof(float));
  std::memcpy(row.embedding.data(), bytes, size);
  row.clip_id = column_value(stmt, first + 1);
  row.clip_type = column_value(stmt, first + 2);
  row.pinned = column_value(stmt, first + 3);
  row.chunk = sqlite3_column_int64(stmt, first + 4);
  row.offset = sqlite3_column_int64(stmt, first + 5);
  return row;
}

// As the table writes a column (query_objects_json), so both answers match byte for byte.
void write_value(bridge::JsonWriter& out, const SqlValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return out.integer(*integer);
  if (const auto* real = std::get_if<double>(&value)) return out.number(*real);
  if (const auto* text = std::get_if<std::string>(&value)) return out.lossy_string(*text);
  if (const auto* blob = std::get_if<SqlBlob>(&value)) {
    out.begin_array();
    for (std::size_t i = 0; i < blob->size(); ++i) {
      if (i > 0) out.comma();
      out.whole((*blob)[i]);
    }
    return out.end_array();
  }
  out.null();
}

std::size_t value_bytes(const SqlValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    return text->capacity() > 15 ? text->capacity() + 1 : 0;
  }
  if (const auto* blob = std::get_if<SqlBlob>(&value)) return blob->capacity();
  return 0;
}

// The distance exactly as sqlite-vec computes it without its processor-specific paths: the
// squared differences summed in order in single precision, then the root.
float exact_distance(const float* a, const float* b, std::size_t dimension) {
  float sum = 0;
  for (std::size_t i = 0; i < dimension; ++i) {
    const float t = a[i] - b[i];
    sum += t * t;
  }
  return static_cast<float>(std::sqrt(static_cast<double>(sum)));
}

// The query vector as sqlite-vec reads JSON text: each number parsed as a double, then made a
// float. Anything it might read differently (not an array of finite numbers) is left to it.
std::optional<std::vector<float>> query_vector(const Json& param) {
  if (!param.is_string()) return std::nullopt;
  const Json parsed = Json::parse(param.get_ref<const std::string&>(), nullptr, false);
  if (!parsed.is_array() || parsed.empty()) return std::nullopt;
  std::vector<float> out;
  out.reserve(parsed.size());
  for (const auto& item : parsed) {
    if (!item.is_number()) return std::nullopt;
    const double value = item.get<double>();
    if (!(std::abs(value) <= kLargestNumber)) return std::nullopt;
    out.push_back(static_cast<float>(value));
  }
  return out;
}

[[gnu::always_inline]] inline void scores_of(const float* vectors, std::size_t count,
                                             std::size_t dimension, const float* query,
                                             const float* norms, float* scores) {
  for (std::size_t i = 0; i < count; ++i) {
    const float* v = vectors + i * dimension;
    f32x8 a0{}, a1{}, a2{}, a3{};
    std::size_t j = 0;
    for (; j + 32 <= dimension; j += 32) {
      a0 += load8(query + j) * load8(v + j);
      a1 += load8(query + j + 8) * load8(v + j + 8);
      a2 += load8(query + j + 16) * load8(v + j + 16);
      a3 += load8(query + j + 24) * load8(v + j + 24);
    }
    for (; j + 8 <= dimension; j += 8) a0 += load8(query + j) * load8(v + j);
    const f32x8 s = (a0 + a1) + (a2 + a3);
    float dot = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
    for (; j < dimension; ++j) dot += query[j] * v[j];
    scores[i] = norms[i] - 2 * dot;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Chosen at the first call rather than by an ifunc resolver: a resolver runs while the program
// is being loaded, before a sanitizer's runtime is ready for instrumented code.
__attribute__((target("avx2"))) void scores_avx2(const float* vectors, std::size_t count,
                                                 std::size_t dimension, const float* query,
                                                 const float* norms, float* scores) {
  scores_of(vectors, count, dimension, query, norms, scores);
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

}  // namespace

void vector_scores(const float* vectors, std::size_t count, std::size_t dimension,
                   const float* query, const float* norms, float* scores) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (has_avx2()) return scores_avx2(vectors, count, dimension, query, norms, scores);
#endif
  scores_of(vectors, count, dimension, query, norms, scores);
}

// The helpers that score a large search beside the searching thread: started with the first such
// search, waiting between searches, ended with the copy (or at the process's exit).
struct VectorCopy::Crew {
  Crew() {
    for (std::size_t i = 1; i < kScoringThreads; ++i) {
      auto helper = thread_registry().start(kScoringThreadName,
                                            [this](const std::stop_token& stop) { serve(stop); });
      if (helper) helpers.push_back(std::move(helper.value()));
    }
  }
  ~Crew() {
    for (auto& helper : helpers) helper.request_stop();
    wake.notify_all();
    for (auto& helper : helpers) helper.join();
  }

  // Scores parts 0 to `count` - 1 with `work`, taking parts itself until none is left, then waits
  // only for the parts helpers took.
  void run(std::size_t count, const std::function<void(std::size_t)>& work) {
    const std::lock_guard one_search(searching);
    std::unique_lock guard(lock);
    job = &work;
    parts = count;
    next = 0;
    wake.notify_all();
    while (next < parts) {
      const std::size_t part = next++;
      guard.unlock();
      work(part);
      guard.lock();
    }
    finished.wait(guard, [this] { return busy == 0; });
    job = nullptr;
  }

  void serve(const std::stop_token& stop) {
    std::unique_lock guard(lock);
    for (;;) {
      if (!wake.wait(guard, stop, [this] { return job != nullptr && next < parts; })) return;
      const std::size_t part = next++;
      const auto* work = job;
      ++busy;
      guard.unlock();
      (*work)(part);
      guard.lock();
      --busy;
      finished.notify_all();
    }
  }

  std::mutex searching;
  std::mutex lock;
  std::condition_variable_any wake;
  std::condition_variable_any finished;
  const std::function<void(std::size_t)>* job = nullptr;
  std::size_t parts = 0, next = 0, busy = 0;
  std::vector<ThreadHandle> helpers;
};

// The rows in slots: vectors side by side, so a search reads one array from start to end.
struct VectorCopy::Table {
  std::size_t dimension = 0;
  std::vector<float> vectors;
  std::vector<float> norms;  // squared lengths
  std::vector<std::int64_t> rowids;
  std::vector<std::uint64_t> ranks;  // the order of equal distances
  std::vector<SqlValue> clip_ids, clip_types, pinned;
  std::unordered_map<std::int64_t, std::size_t> slots;
  float longest = 0;  // the greatest length ever held, for the search's error bound

  std::size_t count() const { return rowids.size(); }

  static std::uint64_t rank_of(const Row& row) {
    const auto chunk =
        static_cast<std::uint64_t>(std::clamp<std::int64_t>(row.chunk, 0, 0xFFFFFFFF));
    const auto offset =
        static_cast<std::uint64_t>(std::clamp<std::int64_t>(row.offset, 0, 0xFFFFFFFF));
    return (chunk << 32) | (0xFFFFFFFFu - offset);
  }

  bool put(std::int64_t rowid, Row row) {
    if (row.embedding.size() != dimension) return false;
    for (float x : row.embedding) {
      if (!(std::abs(x) <= kLargestNumber)) return false;
    }
    float norm = 0;
    for (float x : row.embedding) norm += x * x;
    longest = std::max(longest, std::sqrt(norm));
    auto [it, added] = slots.try_emplace(rowid, count());
    const std::size_t slot = it->second;
    if (added) {
      vectors.insert(vectors.end(), row.embedding.begin(), row.embedding.end());
      norms.push_back(norm);
      rowids.push_back(rowid);
      ranks.push_back(rank_of(row));
      clip_ids.push_back(std::move(row.clip_id));
      clip_types.push_back(std::move(row.clip_type));
      pinned.push_back(std::move(row.pinned));
      return true;
    }
    std::copy(row.embedding.begin(), row.embedding.end(), vectors.begin() + slot * dimension);
    norms[slot] = norm;
    ranks[slot] = rank_of(row);
    clip_ids[slot] = std::move(row.clip_id);
    clip_types[slot] = std::move(row.clip_type);
    pinned[slot] = std::move(row.pinned);
    return true;
  }

  // The last slot moves into the freed one.
  void remove(std::int64_t rowid) {
    const auto it = slots.find(rowid);
    if (it == slots.end()) return;
    const std::size_t slot = it->second;
    const std::size_t last = count() - 1;
    slots.erase(it);
    if (slot != last) {
      std::copy_n(vectors.begin() + last * dimension, dimension,
                  vectors.begin() + slot * dimension);
      norms[slot] = norms[last];
      rowids[slot] = rowids[last];
      ranks[slot] = ranks[last];
      clip_ids[slot] = std::move(clip_ids[last]);
      clip_types[slot] = std::move(clip_types[last]);
      pinned[slot] = std::move(pinned[last]);
      slots[rowids[slot]] = slot;
    }
    vectors.resize(last * dimension);
    norms.pop_back();
    rowids.pop_back();
    ranks.pop_back();
    clip_ids.pop_back();
    clip_types.pop_back();
    pinned.pop_back();
  }

  std::size_t bytes() const {
    std::size_t total =
        vectors.capacity() * sizeof(float) + norms.capacity() * sizeof(float) +
        rowids.capacity() * sizeof(std::int64_t) + ranks.capacity() * sizeof(std::uint64_t) +
        3 * clip_ids.capacity() * sizeof(SqlValue) + slots.bucket_count() * sizeof(void*) +
        slots.size() * (sizeof(std::pair<std::int64_t, std::size_t>) + 16);
    for (std::size_t i = 0; i < count(); ++i) {
      total += value_bytes(clip_ids[i]) + value_bytes(clip_types[i]) + value_bytes(pinned[i]);
    }
    return total;
  }

  // The scores of every row. A large copy is cut into parts that the searching thread and the
  // crew's helpers take in turn: one core alone cannot read memory as fast as several can, and a
  // helper the machine is too busy to run leaves its parts to the others instead of being waited
  // for.
  void score_all(const std::vector<float>& query, float* scores, std::size_t share,
                 VectorCopy::Crew* crew) const {
    const std::size_t n = count();
    const std::size_t parts =
        crew == nullptr || n * dimension < 2 * share ? 1 : kPartsPerThread * kScoringThreads;
    const std::function<void(std::size_t)> score = [&](std::size_t part) {
      const std::size_t from = n * part / parts, to = n * (part + 1) / parts;
      vector_scores(vectors.data() + from * dimension, to - from, dimension, query.data(),
                    norms.data() + from, scores + from);
    };
    if (parts == 1) return score(0);
    crew->run(parts, score);
  }

  std::optional<std::string> search(const std::vector<float>& query, std::size_t k,
                                    std::size_t share, VectorCopy::Crew* crew) const {
    const std::size_t n = count();
    const std::size_t wanted = std::min(k, n);
    bridge::JsonWriter out;
    out.begin_array();
    if (wanted > 0) {
      thread_local std::vector<float> scores;
      thread_local std::vector<float> order;
      scores.resize(n);
      score_all(query, scores.data(), share, crew);
      order.assign(scores.begin(), scores.end());
      std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(wanted - 1),
                       order.end());
      // Both the scores and the exact distances carry rounding of at most about dimension × 2^-24
      // of the lengths involved; every true neighbour scores within twice that of the k-th score.
      float query_length = 0;
      for (float x : query) query_length += x * x;
      query_length = std::sqrt(query_length);
      const float reach = query_length + longest;
      const float slack =
          2 * (static_cast<float>(dimension) * 1.2e-7f * 4) * (reach * reach) + 1e-30f;
      const float cut = order[wanted - 1] + slack;
      struct Hit {
        float distance;
        std::uint64_t rank;
        std::size_t slot;
      };
      std::vector<Hit> hits;
      for (std::size_t i = 0; i < n; ++i) {
        if (scores[i] <= cut) {
          hits.push_back({exact_distance(query.data(), vectors.data() + i * dimension, dimension),
                          ranks[i], i});
        }
      }
      if (hits.size() < wanted) return std::nullopt;  // never, with finite scores
      const auto closer = [](const Hit& a, const Hit& b) {
        return a.distance != b.distance ? a.distance < b.distance : a.rank < b.rank;
      };
      std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(wanted),
                        hits.end(), closer);
      for (std::size_t h = 0; h < wanted; ++h) {
        const Hit& hit = hits[h];
        if (h > 0) out.comma();
        out.begin_object();
        out.key("clip_id");
        write_value(out, clip_ids[hit.slot]);
        out.comma();
        out.key("clip_type");
        write_value(out, clip_types[hit.slot]);
        out.comma();
        out.key("distance");
        out.number(static_cast<double>(hit.distance));
        out.comma();
        out.key("pinned");
        write_value(out, pinned[hit.slot]);
        out.end_object();
      }
    }
    out.end_array();
    return out.take();
  }
};

VectorCopy::VectorCopy() = default;
VectorCopy::~VectorCopy() = default;

std::optional<std::string> VectorCopy::answer(std::string_view sql,
                                              const std::vector<Json>& params) const {
  if (sql != kNearestVectorsSql || params.size() != 2) return std::nullopt;
  if (!params[1].is_number_integer()) return std::nullopt;
  const auto k = params[1].get<std::int64_t>();
  if (k < 0 || k > kMostNeighbours) return std::nullopt;
  auto query = query_vector(params[0]);
  if (!query) return std::nullopt;
  std::shared_lock guard(lock_);
  if (phase_ != Phase::Warm || !table_ || table_->dimension != query->size()) return std::nullopt;
  Crew* crew = nullptr;
  if (table_->count() * table_->dimension >= 2 * scoring_share_) {
    const std::lock_guard crew_guard(crew_lock_);
    if (!crew_) crew_ = std::make_unique<Crew>();
    crew = crew_.get();
  }
  auto rows = table_->search(*query, static_cast<std::size_t>(k), scoring_share_, crew);
  if (rows) answered_.fetch_add(1);
  return rows;
}

void VectorCopy::opened(Connection& writer, std::shared_ptr<SecureStore> store,
                        std::shared_ptr<const DatabaseOpenState> open_state) {
  sqlite3_update_hook(
      writer.handle(),
      [](void* self, int, const char* database, const char* table, sqlite3_int64 rowid) {
        // sqlite-vec adds and removes a vector's row in its rowids table by statements of its own,
        // inside the caller's: every added or deleted vector passes here.
        if (std::strcmp(database, "main") == 0 && table == kRowidsTable) {
          static_cast<VectorCopy*>(self)->touched_.push_back(rowid);
        }
      },
      this);
  schema_ = vector_schema(writer);
  touched_.clear();
  rewarm_ = false;
  open_ = true;
  std::uint64_t epoch = 0;
  {
    std::unique_lock guard(lock_);
    store_ = std::move(store);
    open_state_ = std::move(open_state);
    epoch = ++epoch_;
    phase_ = Phase::Warming;
    table_.reset();
    overlay_.clear();
  }
  changed_.notify_all();
  start_warm_up(epoch);
}

void VectorCopy::after_write(Connection& writer, const std::vector<std::string_view>& sql) {
  // An in-place UPDATE rewrites a vector's chunk directly, unseen by the hook, and a drop
  // followed by the same table made again in one transaction may leave its schema rows as they
  // were: warm again.
  for (std::string_view text : sql) {
    if (contains_word(text, kTable) &&
        (contains_word(text, "update") || contains_word(text, "drop"))) {
      rewarm_ = true;
    }
  }
  if (!open_ || !sqlite3_get_autocommit(writer.handle())) return;
  // A table dropped or made again changes no row the hook sees, but its schema rows.
  auto schema = vector_schema(writer);
  if (!schema || schema != schema_) {
    schema_ = std::move(schema);
    rewarm_ = true;
  }
  if (rewarm_) {
    rewarm_ = false;
    touched_.clear();
    std::uint64_t epoch = 0;
    {
      std::unique_lock guard(lock_);
      epoch = ++epoch_;
      phase_ = Phase::Warming;
      table_.reset();
      overlay_.clear();
    }
    changed_.notify_all();
    start_warm_up(epoch);
    return;
  }
  if (touched_.empty()) return;
  std::vector<std::int64_t> rowids;
  rowids.swap(touched_);
  std::sort(rowids.begin(), rowids.end());
  rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
  // Read after the commit, on the one connection that writes: the newest state of each row.
  std::vector<std::pair<std::int64_t, std::optional<Row>>> rows;
  rows.reserve(rowids.size());
  auto lookup = writer.prepare(
      "SELECT v.embedding, v.clip_id, v.clip_type, v.pinned, r.chunk_id, r.chunk_offset "
      "FROM clip_search_vectors AS v CROSS JOIN clip_search_vectors_rowids AS r "
      "ON r.rowid = v.rowid WHERE v.rowid = ?1");
  if (!lookup) {
    // The table is gone without a schema change the copy saw: nothing can be trusted.
    rewarm_ = true;
    return after_write(writer, {});
  }
  for (const std::int64_t rowid : rowids) {
    sqlite3_stmt* stmt = lookup->handle();
    sqlite3_reset(stmt);
    sqlite3_bind_int64(stmt, 1, rowid);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      rows.emplace_back(rowid, read_row(stmt, 0));
    } else {
      rows.emplace_back(rowid, std::nullopt);
    }
  }
  std::unique_lock guard(lock_);
  for (auto& [rowid, row] : rows) apply(rowid, std::move(row));
}

void VectorCopy::apply(std::int64_t rowid, std::optional<Row> row) {
  if (phase_ == Phase::Warming) {
    overlay_[rowid] = std::move(row);
    return;
  }
  if (phase_ != Phase::Warm || !table_) return;
  if (!row) return table_->remove(rowid);
  // A vector the declared dimension cannot hold: the table is not what the copy assumed.
  if (!table_->put(rowid, std::move(*row))) table_.reset();
}

void VectorCopy::closed() {
  if (!open_) return;
  open_ = false;
  touched_.clear();
  rewarm_ = false;
  reset(Phase::Closed);
  // A warm-up still reading holds a connection to the library: it stops at its next step, and
  // the writer's close or end waits for that, so no connection outlives the workers.
  std::unique_lock guard(lock_);
  changed_.wait(guard, [this] { return warming_ == 0; });
}

void VectorCopy::reset(Phase phase) {
  {
    std::unique_lock guard(lock_);
    ++epoch_;
    phase_ = phase;
    table_.reset();
    overlay_.clear();
    if (phase == Phase::Closed) {
      store_.reset();
      open_state_.reset();
    }
  }
  changed_.notify_all();
}

void VectorCopy::start_warm_up(std::uint64_t epoch) {
  {
    std::unique_lock guard(lock_);
    ++warming_;
  }
  auto self = weak_from_this();
  const Status started =
      thread_registry().run(kWarmUpThreadName, [self, epoch](const std::stop_token& stop) {
        auto copy = self.lock();
        if (!copy) return;
        copy->warm_up(epoch, stop);
        std::unique_lock guard(copy->lock_);
        --copy->warming_;
        copy->changed_.notify_all();
      });
  if (started) return;
  // No thread (the process is ending): every search goes to the table.
  std::unique_lock guard(lock_);
  --warming_;
  if (epoch_ == epoch) phase_ = Phase::Closed;
  changed_.notify_all();
}

void VectorCopy::warm_up(std::uint64_t epoch, const std::stop_token& stop) {
  std::function<void()> gate;
  std::shared_ptr<SecureStore> store;
  std::shared_ptr<const DatabaseOpenState> open_state;
  {
    std::shared_lock guard(lock_);
    if (epoch_ != epoch) return;
    gate = gate_;
    store = store_;
    open_state = open_state_;
  }
  if (gate) gate();
  if (!store || !open_state) return;
  const auto current = [&] {
    std::shared_lock guard(lock_);
    return epoch_ == epoch && !stop.stop_requested();
  };
  if (!current()) return;
  const auto give_up = [&] {
    std::unique_lock guard(lock_);
    if (epoch_ == epoch) phase_ = Phase::Closed;
    changed_.notify_all();
  };

  ConnectionSlot slot;
  auto opened = open_read_connection(slot, *open_state, *store);
  if (!opened) return give_up();
  Connection& connection = **opened;
  // One pass over the table: the reader's large page cache would only keep pages it never
  // reads again.
  (void)connection.exec("PRAGMA cache_size = -2048");
  if (!connection.exec("BEGIN")) return give_up();
  auto staged = std::make_unique<Table>();
  bool absent = true;
  if (auto declared = connection.prepare(
          "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'clip_search_vectors'")) {
    if (auto row = declared->step(); row && row.value()) {
      absent = false;
      if (auto dimension = declared_dimension(declared->column_text(0))) {
        staged->dimension = *dimension;
      }
    }
  }
  bool served = !absent && staged->dimension > 0;
  if (served) {
    // Sized once: growing by doubling would leave the freed halves of a 150 MB array behind.
    if (auto rows = connection.query_int64("SELECT count(*) FROM clip_search_vectors_rowids")) {
      const auto n = static_cast<std::size_t>(std::max<std::int64_t>(rows.value(), 0));
      staged->vectors.reserve(n * staged->dimension);
      staged->norms.reserve(n);
      staged->rowids.reserve(n);
      staged->ranks.reserve(n);
      staged->clip_ids.reserve(n);
      staged->clip_types.reserve(n);
      staged->pinned.reserve(n);
      staged->slots.reserve(n);
    }
    auto rows = connection.prepare(
        "SELECT v.rowid, v.embedding, v.clip_id, v.clip_type, v.pinned, r.chunk_id, "
        "r.chunk_offset FROM clip_search_vectors AS v CROSS JOIN clip_search_vectors_rowids AS r "
        "ON r.rowid = v.rowid");
    if (!rows) return give_up();
    for (std::size_t read = 0;; ++read) {
      if (read % kWarmUpStep == 0 && !current()) return;
      auto more = rows->step();
      if (!more) return give_up();
      if (!more.value()) break;
      auto row = read_row(rows->handle(), 1);
      if (!row || !staged->put(sqlite3_column_int64(rows->handle(), 0), std::move(*row))) {
        served = false;
        break;
      }
    }
  }
  (void)connection.exec("COMMIT");
  slot.reset();
  // The pass freed the connection's pages and the rows' buffers: give them back to the system.
  ::malloc_trim(0);
  std::unique_lock guard(lock_);
  if (epoch_ != epoch) return;
  if (served) {
    for (auto& [rowid, row] : overlay_) {
      if (!row) {
        staged->remove(rowid);
      } else if (!staged->put(rowid, std::move(*row))) {
        served = false;
        break;
      }
    }
  }
  overlay_.clear();
  // Without a table of the pages' shape the copy is warm but holds nothing to answer from.
  if (served) {
    staged->vectors.shrink_to_fit();
    table_ = std::move(staged);
  }
  phase_ = Phase::Warm;
  changed_.notify_all();
}

VectorCopy::Phase VectorCopy::phase() const {
  std::shared_lock guard(lock_);
  return phase_;
}

bool VectorCopy::wait_warm(std::chrono::milliseconds limit) const {
  std::shared_lock guard(lock_);
  return changed_.wait_for(guard, limit, [this] { return phase_ == Phase::Warm; });
}

std::size_t VectorCopy::size() const {
  std::shared_lock guard(lock_);
  return table_ ? table_->count() : 0;
}

std::size_t VectorCopy::bytes() const {
  std::shared_lock guard(lock_);
  return table_ ? table_->bytes() : 0;
}

void VectorCopy::set_scoring_share(std::size_t floats) {
  std::unique_lock guard(lock_);
  scoring_share_ = std::max<std::size_t>(floats, 1);
}

void VectorCopy::set_warm_up_gate(std::function<void()> gate) {
  std::unique_lock guard(lock_);
  gate_ = std::move(gate);
}

}  // namespace tarno
