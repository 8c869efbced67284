// The library commands as the pages call them, through the bridge and the database workers, on an
// encrypted library of 100,000 clips with generated texts of the kinds people copy (prose with
// a skewed word distribution, code, links, addresses, numbers): the first page, a page deep in
// the library, the counts, and full-text search for a rare word, a common word and a two-word
// phrase, also while the writer commits 1,000-row batches. Each benchmark reports the p50 and
// p95 of its calls; "floor" is the cheapest call that visits the reader.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "storage/database_workers.h"
#include "support/bench_library.h"

namespace {

namespace fs = std::filesystem;
using tarno::Json;
using Clock = std::chrono::steady_clock;

// build_library writes in chunks of 5,000, so a count that is not a multiple of 5,000 would lose
// its remainder. deep_page_args also needs more than 90,000 clips that are not deleted: with one
// in 50 deleted, 100,000 leaves 98,000, while 90,000 would leave 88,200 and no row for its cursor.
constexpr int kClips = 100000;
// Must stay out of kWords, so that it occurs just where build_library plants it and the number of
// matches is known.
constexpr const char* kRareWord = "quetzalcoatl";

// Set by build_library before the benchmarks run and closed by main after they end. call() uses it
// without a check, so nothing may call a command before the build has begun.
std::unique_ptr<tarno::bench::BenchLibrary> library;

// Takes the arguments as JSON text and returns the reply as text; callers that need the rows parse
// it themselves.
std::string call(const std::string& name, std::string args) {
  return library->call(name, std::move(args));
}

// ---- generated texts ----

// Common English and work words, most frequent first; drawn with a Zipf distribution.
const char* const kWords[] = {
    "the",       "to",       "and",      "of",         "a",         "in",       "is",
    "for",       "that",     "on",       "with",       "this",      "it",       "be",
    "you",       "are",      "we",       "at",         "as",        "from",     "have",
    "not",       "by",       "or",       "will",       "can",       "please",   "your",
    "an",        "if",       "all",      "our",        "new",       "more",     "was",
    "but",       "one",      "about",    "meeting",    "project",   "time",     "team",
    "need",      "just",     "get",      "update",     "here",      "file",     "also",
    "when",      "notes",    "next",     "data",       "should",    "use",      "review",
    "there",     "week",     "today",    "work",       "code",      "what",     "out",
    "they",      "only",     "after",    "make",       "error",     "some",     "server",
    "would",     "like",     "them",     "user",       "than",      "release",  "version",
    "email",     "before",   "test",     "call",       "back",      "first",    "thanks",
    "report",    "each",     "build",    "issue",      "other",     "into",     "which",
    "change",    "any",      "check",    "client",     "could",     "number",   "design",
    "account",   "send",     "support",  "access",     "password",  "link",     "value",
    "list",      "order",    "price",    "address",    "set",       "still",    "customer",
    "phone",     "page",     "friday",   "monday",     "plan",      "budget",   "draft",
    "final",     "budget",   "invoice",  "contract",   "schedule",  "office",   "travel",
    "flight",    "hotel",    "dinner",   "lunch",      "recipe",    "garden",   "weather",
    "music",     "movie",    "book",     "chapter",    "story",     "photo",    "camera",
    "window",    "kitchen",  "station",  "river",      "mountain",  "winter",   "summer",
    "autumn",    "spring",   "coffee",   "tea",        "bread",     "market",   "street",
    "city",      "country",  "history",  "science",    "nature",    "energy",   "health",
    "doctor",    "school",   "student",  "teacher",    "lesson",    "answer",   "question",
    "problem",   "solution", "example",  "result",     "method",    "function", "variable",
    "database",  "network",  "request",  "response",   "timeout",   "config",   "deploy",
    "branch",    "commit",   "merge",    "pipeline",   "container", "cluster",  "metric",
    "dashboard", "alert",    "latency",  "throughput", "benchmark", "refactor", "feature",
    "bug",       "ticket",   "sprint",   "roadmap",    "milestone", "quarter",  "revenue",
    "margin",    "forecast", "hiring",   "candidate",  "interview", "offer",    "onboarding",
    "vacation",  "holiday",  "birthday", "party"};
// Taken from the table, so the weights keep one entry per word when words are added.
constexpr std::size_t kWordCount = std::size(kWords);

// The methods draw from one generator, so the texts depend on the seed and on the order of the
// draws. Adding or removing a single draw changes what is generated after it, and with it the
// library that earlier results were measured on.
class TextMaker {
 public:
  explicit TextMaker(unsigned seed) : rng_(seed) {
    std::vector<double> weights(kWordCount);
    // The word at rank r gets weight 1/r: "the" has 1, "to" 1/2, and "on", the tenth, 1/10. The
    // weights need not add up to 1, since discrete_distribution normalises them. The order of
    // kWords therefore decides how common a word is.
    for (std::size_t i = 0; i < kWordCount; ++i) weights[i] = 1.0 / static_cast<double>(i + 1);
    zipf_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
  }

  std::string word() { return kWords[zipf_(rng_)]; }
  // Both ends are included, so between(0, 3) == 0 holds one time in four and between(0, 99) is a
  // percentage roll.
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

  std::string prose() {
    std::string out;
    const int sentences = between(1, 4);
    for (int s = 0; s < sentences; ++s) {
      const int words = between(4, 18);
      for (int w = 0; w < words; ++w) {
        // A copy, because the first letter of a sentence is changed in place.
        std::string next = word();
        if (w == 0) next[0] = static_cast<char>(std::toupper(next[0]));
        // The first word of the text gets no separator. Later sentences start on a new line one
        // time in four; words inside a sentence get a space, and for them the && stops before a
        // random number is drawn.
        if (!out.empty()) out += w == 0 && between(0, 3) == 0 ? "\n" : " ";
        out += next;
      }
      out += between(0, 5) == 0 ? "?" : ".";
    }
    return out;
  }
  std::string code() {
    std::string out;
    const int lines = between(2, 12);
    for (int l = 0; l < lines; ++l) {
      // The four line shapes are equally likely, and their words come from the same skewed
      // distribution as the prose, so searches for ordinary words match code clips too.
      switch (between(0, 3)) {
        case 0:
          out += "const " + word() + "_" + word() + " = await fetch" + "(\"/api/" + word() + "\");";
          break;
        case 1:
          out += "if (" + word() + ".length > " + std::to_string(between(0, 99)) + ") { return " +
                 word() + "; }";
          break;
        case 2:
          out += "  log.info(\"" + word() + " " + word() +
                 " done\", { id: " + std::to_string(between(1, 9999)) + " });";
          break;
        default:
          out += "def " + word() + "_" + word() + "(self, " + word() + "):";
      }
      // Every line ends in a newline, the last one included, so the preview of a code clip is its
      // first line alone.
      out += "\n";
    }
    return out;
  }
  std::string link() {
    return "https://www." + word() + word() + ".com/" + word() + "/" + word() +
           "?id=" + std::to_string(between(1, 999999));
  }
  std::string email() { return word() + "." + word() + "@" + word() + "mail.com"; }
  std::string number() {
    // The lower bounds fix the digits at six and four, so the result is always 12 characters long
    // without padding.
    return "1Z" + std::to_string(between(100000, 999999)) + std::to_string(between(1000, 9999));
  }

 private:
  std::mt19937 rng_;
  std::discrete_distribution<std::size_t> zipf_;
};

std::string first_line(const std::string& text) {
  // Without a newline find returns npos, and substr then takes the whole text.
  std::string line = text.substr(0, text.find('\n'));
  // The limit counts bytes. The generated texts are ASCII, so no character is split here; UTF-8
  // input could be.
  if (line.size() > 139) line = line.substr(0, 139);
  return line;
}

std::string clip_id(int i) {
  const std::string n = std::to_string(i);
  // Zero-padded to 12 digits, so ids sort as text in the order of i: 17 becomes "000000000017".
  // That matters where the id breaks ties between equal times. A non-negative int has at most ten
  // digits, so the padding length cannot wrap around.
  return "0190c0de-0000-7000-8000-" + std::string(12 - n.size(), '0') + n;
}

// Two years of copies, one every ~10 minutes; a third were copied again later.
std::string time_of(std::int64_t minutes) {
  const std::time_t at = 1672531200 + minutes * 60;  // 2023-01-01
  std::tm utc{};
  gmtime_r(&at, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // The milliseconds run from 100 to 999, always three digits, so the strings have one width and
  // sort as text in time order, which the page queries rely on. For example, 905 minutes give
  // 15:05 and 100 + 5, so "2023-01-01T15:05:00.105Z".
  return std::string(text) + "." + std::to_string(100 + minutes % 900) + "Z";
}

// Opens the library, fills it in batches through the write worker and adds the table for the
// writer benchmark. A failed open or batch returns false at once, and main then stops without
// running a benchmark.
bool build_library() {
  library = tarno::bench::BenchLibrary::open("library-bench");
  if (!library) return false;
  const auto writer = tarno::write_worker_sender(*library->workers);
  if (!tarno::request_open(writer)) return false;

  // Twelve parameters fill 14 of the 16 columns: $4 serves as both preview and title, and $10 as
  // both created_at and updated_at. The last two columns are constants. The parameter list below
  // must keep this order.
  const std::string insert =
      "INSERT INTO clips (id, type, content, preview, title, meta, pinned, sensitive, expires_at, "
      "collection_ids, created_at, updated_at, deleted_at, hash, fields_clock, members) VALUES "
      "($1, $2, $3, $4, $4, $5, $6, $7, $8, $9, $10, $10, $11, $12, "
      "'{\"counter\":1,\"deviceId\":\"bench\"}', '{}')";
  // The search row repeats the clip's id and uses the preview as the title too; the full text goes
  // into body.
  const std::string index =
      "INSERT INTO clips_fts (id, title, preview, type, body) VALUES ($1, $2, $2, $3, $4)";
  // The fixed seed gives the same texts on each run with the same standard library, so runs can be
  // compared.
  TextMaker maker(20261216);
  const auto started_at = Clock::now();
  // 100,000 / 5,000 makes 20 batches of 10,000 statements, two per clip, so only one chunk of
  // texts is held in memory at a time.
  for (int chunk = 0; chunk < kClips / 5000; ++chunk) {
    std::vector<tarno::DatabaseStatement> statements;
    for (int i = chunk * 5000; i < (chunk + 1) * 5000; ++i) {
      std::string type = "text";
      std::string text;
      // The thresholds are cumulative percentages: 62 prose, 15 code, 10 links, 5 addresses, 4
      // tracking numbers and 4 two-word texts. The last kind keeps the type "text", like prose.
      const int kind = maker.between(0, 99);
      if (kind < 62) {
        text = maker.prose();
      } else if (kind < 77) {
        type = "code";
        text = maker.code();
      } else if (kind < 87) {
        type = "link";
        text = maker.link();
      } else if (kind < 92) {
        type = "email";
        text = maker.email();
      } else if (kind < 96) {
        type = "tracking";
        text = maker.number();
      } else {
        text = maker.word() + " " + maker.word();
      }
      // Hits i = 17, 8328, 16639 and so on up to 99749, 13 clips in all. One of them, 24950, is
      // also deleted by the i % 50 rule below. The word is added before the preview is cut, so it
      // can show up there in a short text.
      if (i % 8311 == 17) text += " " + std::string(kRareWord) + " sighting";
      // Each clip has its own ten-minute slot, so creation times rise strictly with i: clip 17
      // falls in minutes 170 to 179.
      const std::int64_t minutes = static_cast<std::int64_t>(i) * 10 + maker.between(0, 9);
      const std::string created = time_of(minutes);
      const bool recopied = maker.between(0, 2) == 0;
      // A recopied clip gets a lastCopiedAt up to 500,000 minutes, about 347 days, after its
      // creation. The pages sort by that time and fall back to created_at when the key is absent,
      // so the page order is not simply the insertion order.
      const std::string meta =
          recopied ? Json{{"sourceApp", "Editor"},
                          {"lastCopiedAt", time_of(minutes + maker.between(1, 500000))}}
                         .dump()
                   : R"({"sourceApp":"Browser"})";
      const std::string preview = first_line(text);
      // Expiry is one hour after creation, long past by now. Multiples of 500 are also multiples
      // of 50, so the expiring clips are deleted ones as well, and the 98,000 live clips have no
      // expiry. The hash is only a distinct string per clip, not a digest of the text.
      statements.push_back(
          {insert,
           {clip_id(i), type, text, preview, meta, i % 97 == 0 ? 1 : 0, i % 211 == 0 ? 1 : 0,
            i % 500 == 0 ? Json(time_of(minutes + 60)) : Json(nullptr),
            i % 10 == 0 ? "[\"work\"]" : "[]", created,
            i % 50 == 0 ? Json(time_of(minutes + 5)) : Json(nullptr),
            "sha256:" + std::to_string(i)}});
      // Goes into the same batch as its clip. Deleted clips are indexed too, so a bare count over
      // clips_fts includes them.
      statements.push_back({index, {clip_id(i), preview, type, text}});
    }
    if (!tarno::request_execute_batch(writer, std::move(statements))) return false;
  }
  std::cerr << "built " << kClips << " clips in "
            << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_at).count()
            << " s\n";
  // BM_SearchWhileWriterCommits inserts into this table, so it must exist before the benchmarks
  // run. The raw string needs its own delimiter, because the JSON contains a parenthesis followed
  // by a quote, which would end a plain one.
  call(
      "database_execute",
      R"j({"sql":"CREATE TABLE bench_rows (id INTEGER PRIMARY KEY, body TEXT, n INTEGER)","params":[]})j");
  return true;
}

// ---- timing ----

// Runs `one` per iteration and reports the p50 and p95 of the calls in milliseconds.
template <typename Fn>
void timed(benchmark::State& state, Fn one) {
  // The calls are timed one by one because the framework itself reports only an average over the
  // iterations.
  std::vector<double> ms;
  for (auto _ : state) {
    const auto begin = Clock::now();
    one();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
  }
  // With no samples, size() - 1 would wrap around and the index would be out of range.
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  // The position is rounded down: for 100 calls p95 is at 0.95 * 99 = 94.05, so index 94. With
  // very few calls it falls well below the slowest one.
  const auto at = [&](double q) { return ms[static_cast<std::size_t>(q * (ms.size() - 1))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p95_ms"] = at(0.95);
}

std::string search_args(const std::string& text) {
  return Json{{"query", {{"requestId", "bench"}, {"text", text}}}}.dump();
}

void BM_Floor(benchmark::State& state) {
  timed(state, [] { call("database_select", R"({"sql":"SELECT 1","params":[]})"); });
}

void BM_FirstPage(benchmark::State& state) {
  timed(state, [] { call("library_page", R"({"query":{}})"); });
}

// The page after the first 90,000 clips, reached by the cursor of the clip at that position.
std::string deep_page_args() {
  static const std::string args = [] {
    // The static makes this slow OFFSET query run once, on first use. Its sort key is the last
    // copy time or else the creation time, with the id for ties, and the row after 90,000 live
    // clips supplies both halves of the cursor.
    const Json rows = Json::parse(call(
        "database_select",
        R"({"sql":"SELECT COALESCE(CASE WHEN json_valid(meta) THEN json_extract(meta, '$.lastCopiedAt') END, created_at) AS k, id FROM clips WHERE deleted_at IS NULL ORDER BY k DESC, id DESC LIMIT 1 OFFSET 90000","params":[]})"));
    return Json{{"query", {{"cursor", {{"copiedAt", rows[0]["k"]}, {"id", rows[0]["id"]}}}}}}
        .dump();
  }();
  return args;
}

void BM_DeepPage(benchmark::State& state) {
  // Fetched before timed(), so finding the cursor is not measured.
  const std::string args = deep_page_args();
  timed(state, [&] { call("library_page", args); });
}

// The same deep page with the keyset clause as a plain OR ("K < a OR (K = a AND id < b)"), which
// the planner cannot seek with: the earlier form, beside the one the library uses.
void BM_DeepPageOrKeyset(benchmark::State& state) {
  static const std::string args = [] {
    // Reads the cursor back from deep_page_args, so both deep-page benchmarks start at the same
    // clip.
    const Json cursor = Json::parse(deep_page_args())["query"]["cursor"];
    // Spliced into the statement three times: in both halves of the keyset and in ORDER BY. The
    // comparison and the sort must use the same expression, or the page would skip or repeat
    // clips.
    const std::string k =
        "COALESCE(CASE WHEN json_valid(c.meta) THEN json_extract(c.meta, '$.lastCopiedAt') END, "
        "c.created_at)";
    // Invalid meta is replaced by '[]', whose type is array, so such a row is filtered out instead
    // of making json_type fail.
    const std::string sql =
        "SELECT c.id,c.type,c.preview,c.title,c.meta,c.pinned,c.sensitive,c.ephemeral,"
        "c.expires_at,c.collection_ids,c.created_at,c.updated_at,c.deleted_at,c.blob,"
        "(c.type='text' AND instr(c.content,'{{')>0 AND instr(c.content,'}}')>0) AS "
        "has_placeholders FROM clips c WHERE json_type(CASE WHEN json_valid(c.meta) THEN c.meta "
        "ELSE '[]' END) = 'object' AND c.deleted_at IS NULL AND (c.expires_at IS NULL OR "
        "c.expires_at > strftime('%Y-%m-%dT%H:%M:%fZ','now')) AND (" +
        k + " < $1 OR (" + k + " = $1 AND c.id < $2)) ORDER BY " + k + " DESC,c.id DESC LIMIT $3";
    return Json{{"sql", sql}, {"params", {cursor["copiedAt"], cursor["id"], 81}}}.dump();
  }();
  timed(state, [] { call("database_select", args); });
}

void BM_Counts(benchmark::State& state) {
  timed(state, [] { call("library_total_count", "{}"); });
}

void BM_Bootstrap(benchmark::State& state) {
  timed(state, [] { call("app_bootstrap", R"({"surface":"main"})"); });
}

void BM_SearchRareWord(benchmark::State& state) {
  const std::string args = search_args(kRareWord);
  timed(state, [&] { call("library_search", args); });
}

void BM_SearchCommonWord(benchmark::State& state) {
  // Rank 40 in kWords, so it is drawn a fortieth as often as "the", yet it still occurs in many
  // clips.
  const std::string args = search_args("project");
  timed(state, [&] { call("library_search", args); });
}

void BM_SearchTwoWordPhrase(benchmark::State& state) {
  const std::string args = search_args("meeting notes");
  timed(state, [&] { call("library_search", args); });
}

// The same phrase search while another thread keeps the writer committing 1,000-row batches.
void BM_SearchWhileWriterCommits(benchmark::State& state) {
  std::atomic<bool> stop = false;
  // Counted after a batch has returned. The wait below holds the searches back until the first one
  // is done, so thread start-up is not part of the timing.
  std::atomic<int> batches = 0;
  std::thread writer([&] {
    Json statements = Json::array();
    for (int i = 0; i < 1000; ++i) {
      statements.push_back({"INSERT INTO bench_rows (body, n) VALUES ($1, $2)",
                            {"A copied line of text, number " + std::to_string(i), i}});
    }
    // Serialised once outside the loop, so the thread spends its time on commits and not on
    // building JSON.
    const std::string args = Json{{"statements", statements}}.dump();
    while (!stop) {
      call("database_execute_batch", args);
      ++batches;
    }
  });
  while (batches == 0) std::this_thread::yield();
  const std::string args = search_args("meeting notes");
  timed(state, [&] { call("library_search", args); });
  // Must come before join, or the loop would never end. The batch in progress still finishes and
  // is counted.
  stop = true;
  writer.join();
  state.counters["writer_batches"] = batches.load();
}

void configure(benchmark::internal::Benchmark* b) {
  // Real time, because the work is done on the database workers and the calling thread's CPU time
  // would miss it. The min and max are taken over the three repetitions, for the p50 and p95
  // counters too.
  b->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(1.0)
      ->Repetitions(3)
      ->ComputeStatistics(
          "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->ComputeStatistics("max", [](const std::vector<double>& v) {
        return *std::max_element(v.begin(), v.end());
      });
}

BENCHMARK(BM_Floor)->Apply(configure);
BENCHMARK(BM_FirstPage)->Apply(configure);
BENCHMARK(BM_DeepPage)->Apply(configure);
BENCHMARK(BM_DeepPageOrKeyset)->Apply(configure);
BENCHMARK(BM_Counts)->Apply(configure);
BENCHMARK(BM_Bootstrap)->Apply(configure);
BENCHMARK(BM_SearchRareWord)->Apply(configure);
BENCHMARK(BM_SearchCommonWord)->Apply(configure);
BENCHMARK(BM_SearchTwoWordPhrase)->Apply(configure);
// Registered last, so by default the rows it adds come after the other benchmarks have been timed.
BENCHMARK(BM_SearchWhileWriterCommits)->Apply(configure);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Runs after Initialize has taken its flags out of argv, and builds the whole library even when
  // a filter selects one benchmark.
  if (!build_library()) {
    std::cerr << "cannot build the library\n";
    return 1;
  }
  for (const char* word : {kRareWord, "project", "meeting notes"}) {
    // Shows that the searches have something to find. The two words become prefix terms joined by
    // AND, so they may stand anywhere in a clip. The comparison goes through std::string because
    // comparing the pointers would not compare the text.
    const Json hits = Json::parse(
        call("database_select",
             Json{{"sql", "SELECT count(*) AS n FROM clips_fts WHERE clips_fts MATCH $1"},
                  {"params",
                   {std::string(word) == "meeting notes" ? "\"meeting\"* AND \"notes\"*"
                                                         : "\"" + std::string(word) + "\"*"}}}
                 .dump()));
    std::cerr << "clips matching \"" << word << "\": " << hits[0]["n"] << "\n";
  }
  std::cerr << "cores (nproc): " << std::thread::hardware_concurrency() << "\n";
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  library->close();
  return 0;
}
