// The core's full-text rebuild between other writes: a row another writer gave a clip between two
// pages is replaced, not doubled, and every row stays keyed. (The row texts themselves are
// compared with the pages' own rebuild by the pages' tests.)
#include <gtest/gtest.h>

#include "database_test_env.h"
#include "storage/full_text_rebuild.h"

namespace tarno {
namespace {

constexpr const char* kNow = "2026-06-01T00:00:00.000Z";

class FullTextRebuildTest : public testing_support::DatabaseTest {
 protected:
  void add_clip(const std::string& id) {
    execute(
        "INSERT INTO clips (id, type, content, preview, title, meta, collection_ids, created_at, "
        "updated_at, hash, fields_clock, members) VALUES ($1, 'text', $2, $2, $1, '{}', '[]', "
        "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z', $1, "
        "'{\"counter\":1,\"deviceId\":\"d\"}', '{}')",
        {id, "words of " + id});
  }

  // Runs one page of at most `limit` clips on the writer; answers the last rowid read.
  std::int64_t page(std::int64_t after, std::int64_t limit, FullTextRebuildReply& reply,
                    std::int64_t& changes) {
    auto last = request_write<std::int64_t>(writer(), [&](Connection& connection) {
      return rebuild_full_text_page(connection, FullTextRebuild{kNow, true}, after, limit, reply,
                                    changes);
    });
    EXPECT_TRUE(last.ok()) << (last.ok() ? "" : last.error());
    return last.ok() ? last.value() : after;
  }
};

TEST_F(FullTextRebuildTest, ARowWrittenBetweenPagesIsReplacedAndEveryRowStaysKeyed) {
  for (const char* id : {"a", "b", "c", "d"}) add_clip(id);
  FullTextRebuildReply reply;
  std::int64_t changes = -1;
  std::int64_t after = page(0, 2, reply, changes);
  // A writer indexes "c" as the pages do, before the rebuild reaches it.
  execute("INSERT INTO clips_fts (id,title,preview,type,body) VALUES ('c','c','early','text','')");
  execute(
      "INSERT INTO clips_fts_rowid (id, fts_rowid) VALUES ('c', last_insert_rowid()) "
      "ON CONFLICT(id) DO UPDATE SET fts_rowid = excluded.fts_rowid");
  while (true) {
    const std::int64_t last = page(after, 2, reply, changes);
    if (last == after) break;
    after = last;
  }
  EXPECT_EQ(reply.rows, 4u);
  EXPECT_TRUE(reply.left_to_pages.empty());
  const auto rows = select("SELECT id, preview FROM clips_fts ORDER BY id");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows.at(2)["preview"], "words of c");
  EXPECT_EQ(select("SELECT 1 FROM clips_fts f WHERE NOT EXISTS (SELECT 1 FROM clips_fts_rowid k "
                   "WHERE k.fts_rowid = f.rowid AND k.id = f.id)")
                .size(),
            0u);
}

}  // namespace
}  // namespace tarno
