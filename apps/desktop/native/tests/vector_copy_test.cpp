// The meaning vectors held in memory answer the pages' nearest-vectors statement exactly as the
// vector table does: on a fixed set, after inserts, deletes, in-place updates, a rolled-back batch,
// a dropped and re-made table and a reopening, and while the warm-up is still held back (when the
// table itself answers). Another table's schema change, as the full-text rebuild makes, keeps it.
#include <future>
#include <random>

#include <gtest/gtest.h>

#include "database_test_env.h"
#include "storage/full_text_rebuild.h"
#include "storage/vector_copy.h"

namespace tarno {
namespace {

using testing_support::DatabaseTest;

constexpr std::size_t kDimension = 20;  // neither a multiple of 8 nor of 32: every loop's tail runs
constexpr auto kWarmWait = std::chrono::seconds(60);

std::string create_table_sql(std::size_t dimension) {
  return "CREATE VIRTUAL TABLE IF NOT EXISTS clip_search_vectors USING vec0(embedding float[" +
         std::to_string(dimension) + "], clip_id TEXT, clip_type TEXT, pinned INTEGER)";
}

class VectorCopyTest : public DatabaseTest {
 protected:
  // A unit vector of the fixed set: the same for the same seed on every run.
  static std::vector<float> unit_vector(unsigned seed, std::size_t dimension = kDimension) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal;
    std::vector<float> v(dimension);
    float length = 0;
    for (auto& x : v) {
      x = normal(random);
      length += x * x;
    }
    for (auto& x : v) x /= std::sqrt(length);
    return v;
  }
  static std::string text_of(const std::vector<float>& v) { return Json(v).dump(); }

  DatabaseStatement insert(unsigned seed, std::size_t dimension = kDimension) {
    return {
        "INSERT INTO clip_search_vectors (embedding, clip_id, clip_type, pinned) VALUES "
        "($1,$2,$3,$4)",
        {text_of(unit_vector(seed, dimension)), "clip-" + std::to_string(seed),
         seed % 3 == 0 ? "link" : "text", seed % 7 == 0 ? 1 : 0}};
  }
  void insert_range(unsigned from, unsigned to) {
    std::vector<DatabaseStatement> batch;
    for (unsigned seed = from; seed < to; ++seed) batch.push_back(insert(seed));
    ASSERT_TRUE(request_execute_batch(writer(), batch).ok());
  }

  VectorCopy& copy() { return *workers->vectors; }

  // The table's own answer, read on a connection of the test's own that has no copy.
  Outcome<std::string> from_table(const std::vector<Json>& params) {
    Connection direct = open_library_directly();
    return query_objects_json(direct, kNearestVectorsSql, params);
  }
  // The answer the pages get.
  Outcome<std::string> as_pages_ask(const std::vector<Json>& params) {
    auto text = request_query_objects_json(reader(), std::string(kNearestVectorsSql), params);
    if (!text) return text.failure();
    return text->text;
  }

  // Both answers to each query of the fixed set, for each k; `from_memory` says which path the
  // pages' answers must have taken.
  void expect_same_answers(bool from_memory, std::size_t dimension = kDimension) {
    for (unsigned query : {5u, 9000u, 9001u, 9002u, 9003u, 9004u}) {
      for (int k : {0, 1, 10, 96, 360}) {
        const std::vector<Json> params{text_of(unit_vector(query, dimension)), k};
        const auto before = copy().answered();
        auto exact = from_table(params);
        auto served = as_pages_ask(params);
        ASSERT_TRUE(exact.ok()) << exact.error();
        ASSERT_TRUE(served.ok()) << served.error();
        EXPECT_EQ(served.value(), exact.value()) << "query " << query << ", k " << k;
        EXPECT_EQ(copy().answered() > before, from_memory);
      }
    }
  }
};

TEST_F(VectorCopyTest, AWarmCopyAnswersAsTheTableDoesOnAFixedSet) {
  execute(create_table_sql(kDimension));
  // More than one of the module's chunks (1,024 vectors), and the same vector under three clips,
  // in both chunks: equal distances come out in the table's own order.
  insert_range(0, 1100);
  for (const char* id : {"copy-a", "copy-b"}) {
    execute(insert(5).sql, {text_of(unit_vector(5)), id, "text", 0});
  }
  ASSERT_TRUE(copy().wait_warm(kWarmWait));
  EXPECT_EQ(copy().size(), 1102u);
  EXPECT_GE(copy().bytes(), 1102u * kDimension * sizeof(float));
  expect_same_answers(true);
  // k counts the rows: never more than asked, all of them when fewer are held.
  auto all = as_pages_ask({text_of(unit_vector(1)), 4000});
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(Json::parse(all.value()).size(), 1102u);
  EXPECT_EQ(Json::parse(as_pages_ask({text_of(unit_vector(1)), 0}).value()), Json::array());
  // The same when the scores are shared out between threads, as in a large library.
  copy().set_scoring_share(1000);
  expect_same_answers(true);
}

TEST_F(VectorCopyTest, WritesKeepTheCopyInStep) {
  execute(create_table_sql(kDimension));
  insert_range(0, 200);
  ASSERT_TRUE(copy().wait_warm(kWarmWait));

  insert_range(200, 260);
  execute("DELETE FROM clip_search_vectors WHERE clip_id = $1", {"clip-3"});
  execute("DELETE FROM clip_search_vectors WHERE clip_id IN ('clip-10', 'clip-11', 'clip-250')");
  // The pages' re-embedding: the old vector out, the new one in, in one batch.
  ASSERT_TRUE(request_execute_batch(
                  writer(), {{"DELETE FROM clip_search_vectors WHERE clip_id = $1", {"clip-20"}},
                             {insert(20).sql, {text_of(unit_vector(77777)), "clip-20", "text", 1}}})
                  .ok());
  // A batch that fails half-way leaves the table, and so the copy, as they were.
  EXPECT_FALSE(
      request_execute_batch(writer(), {insert(300), {"INSERT INTO nowhere VALUES (1)", {}}}).ok());
  ASSERT_EQ(copy().phase(), VectorCopy::Phase::Warm);
  EXPECT_EQ(copy().size(), 256u);
  expect_same_answers(true);

  // A vector changed in place is not seen row by row: the copy warms again from the table.
  execute("UPDATE clip_search_vectors SET embedding = $1 WHERE clip_id = $2",
          {text_of(unit_vector(88888)), "clip-40"});
  ASSERT_TRUE(copy().wait_warm(kWarmWait));
  expect_same_answers(true);
}

TEST_F(VectorCopyTest, BeforeTheWarmUpTheTableAnswersAndChangesMeanwhileAreKept) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  copy().set_warm_up_gate([released] { released.wait(); });
  struct Release {
    std::promise<void>& promise;
    bool done = false;
    void now() {
      if (!done) promise.set_value();
      done = true;
    }
    ~Release() { now(); }
  } gate{release};

  execute(create_table_sql(kDimension));
  insert_range(0, 150);
  EXPECT_EQ(copy().phase(), VectorCopy::Phase::Warming);
  expect_same_answers(false);
  insert_range(150, 180);
  execute("DELETE FROM clip_search_vectors WHERE clip_id IN ('clip-1', 'clip-160')");
  gate.now();
  ASSERT_TRUE(copy().wait_warm(kWarmWait));
  EXPECT_EQ(copy().size(), 178u);
  expect_same_answers(true);
}

TEST_F(VectorCopyTest, ADroppedTableIsNotAnsweredAndAMadeAgainOneIsWarmedAgain) {
  execute(create_table_sql(kDimension));
  insert_range(0, 50);
  ASSERT_TRUE(copy().wait_warm(kWarmWait));
  execute("DROP TABLE clip_search_vectors");
  ASSERT_TRUE(copy().wait_warm(kWarmWait));
  const std::vector<Json> params{text_of(unit_vector(9000)), 10};
  auto exact = from_table(params);
  auto served = as_pages_ask(params);
  ASSERT_FALSE(exact.ok());
  ASSERT_FALSE(served.ok());
  EXPECT_EQ(served.error(), exact.error());

  // The pages make it again for another model's dimension.
  execute(create_table_sql(kDimension + 12));
  std::vector<DatabaseStatement> batch;
  for (unsigned seed = 0; seed < 60; ++seed) batch.push_back(insert(seed, kDimension + 12));
  ASSERT_TRUE(request_execute_batch(writer(), batch).ok());
  ASSERT_TRUE(copy().wait_warm(kWarmWait));
  EXPECT_EQ(copy().size(), 60u);
  expect_same_answers(true, kDimension + 12);
}

TEST_F(VectorCopyTest, AFullTextRebuildKeepsTheWarmCopy) {
  execute(create_table_sql(kDimension));
  insert_range(0, 40);
  ASSERT_TRUE(copy().wait_warm(kWarmWait));
  // A warm-up started from here on is held until the end, so a reload would show as Warming.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  copy().set_warm_up_gate([released] { released.wait(); });
  struct Release {
    std::promise<void>& promise;
    ~Release() { promise.set_value(); }
  } gate{release};

  ASSERT_TRUE(rebuild_full_text(writer(), FullTextRebuild{"2026-06-01T00:00:00.000Z", true}).ok());
  execute("CREATE TABLE elsewhere (x)");
  execute("DROP TABLE elsewhere");
  EXPECT_EQ(copy().phase(), VectorCopy::Phase::Warm);
  EXPECT_EQ(copy().size(), 40u);
  expect_same_answers(true);
}

TEST_F(VectorCopyTest, AReopenedLibraryIsWarmedAgain) {
  execute(create_table_sql(kDimension));
  insert_range(0, 80);
  ASSERT_TRUE(copy().wait_warm(kWarmWait));
  ASSERT_TRUE(request_close(writer(), std::chrono::seconds(30)).has_value());
  ASSERT_TRUE(request_close(reader(), std::chrono::seconds(30)).has_value());
  EXPECT_EQ(copy().phase(), VectorCopy::Phase::Closed);
  insert_range(80, 90);  // opens again
  ASSERT_TRUE(copy().wait_warm(kWarmWait));
  EXPECT_EQ(copy().size(), 90u);
  expect_same_answers(true);
}

TEST_F(VectorCopyTest, ParametersTheCopyDoesNotTakeGetTheTablesOwnAnswer) {
  execute(create_table_sql(kDimension));
  insert_range(0, 30);
  ASSERT_TRUE(copy().wait_warm(kWarmWait));
  const std::string good = text_of(unit_vector(9000));
  std::vector<float> far = unit_vector(9000);
  far[0] = 1e20f;
  const std::string huge = text_of(far);
  const std::vector<std::vector<Json>> cases{
      {text_of(unit_vector(9000, kDimension - 1)), 10},  // another dimension
      {good, 4097},                                      // more neighbours than the module allows
      {good, -1},
      {"[1, 2,", 10},             // not JSON
      {good, "10"},               // k as text
      {good, 2.5},                // k as a fraction
      {Json::array({1, 2}), 10},  // bound as a blob
      {huge, 10},                 // numbers whose products leave single precision
  };
  const auto before = copy().answered();
  for (const auto& params : cases) {
    auto exact = from_table(params);
    auto served = as_pages_ask(params);
    EXPECT_EQ(served.ok(), exact.ok()) << Json(params).dump();
    if (served.ok() && exact.ok()) {
      EXPECT_EQ(served.value(), exact.value());
    } else if (!served.ok() && !exact.ok()) {
      EXPECT_EQ(served.error(), exact.error());
    }
  }
  EXPECT_EQ(copy().answered(), before);

  // A stored vector like that leaves every search to the table.
  execute(insert(31).sql, {huge, "far", "text", 0});
  const std::vector<Json> params{good, 10};
  auto exact = from_table(params);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(as_pages_ask(params).value(), exact.value());
  EXPECT_EQ(copy().answered(), before);
}

}  // namespace
}  // namespace tarno
