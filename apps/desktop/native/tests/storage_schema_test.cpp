// The library's schema: what a new file gets, what a second opening changes (nothing), upgrades
// of older layouts, the repair of derived tables damaged on disk, the triggers and the index the
// library's default order uses.
#include <vector>

#include <gtest/gtest.h>

#include "storage/database_key.h"
#include "storage/database_open.h"
#include "storage/schema.h"
#include "storage_test_env.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using testing_support::count_of;
using testing_support::insert_clip;

// Opens libraries in various states and checks the schema that results, along with the lines
// written to the diagnostic log. Older or damaged layouts are built through bare_library, which
// sets the key but runs no schema statement; open() then goes through the real opening and brings
// the file up to date. The connection from bare_library has to be closed before open(), which is
// why those setups stand in blocks of their own. The log is shared between openings, so tests that
// open repeatedly reset it before counting lines. The later tests work on the finished schema and
// check its triggers and the index behind the default order.
class SchemaTest : public testing_support::StorageTest {
 protected:
  // Always closes the previous connection first, since a filled slot would be answered without
  // running the schema again. References from an earlier call are invalid afterwards.
  Connection& open() {
    writer_.reset();
    auto opened = open_database(writer_, store_);
    EXPECT_TRUE(opened.ok()) << (opened ? "" : opened.error());
    return *writer_;
  }

  // The library's file keyed but without any schema, for building older layouts.
  Connection bare_library() {
    // Draws the key if the store has none yet, so the later open() finds the same key and can read
    // this file.
    const std::string key = database_key(store_).value();
    fs::create_directories(data_dir());
    auto opened = Connection::open(database());
    EXPECT_TRUE(opened.ok());
    // The key has to be set before any other statement touches the file; an existing encrypted
    // library cannot be read without it.
    EXPECT_TRUE(opened->exec("PRAGMA key = " + raw_key_literal(key) + ";").ok());
    return std::move(opened.value());
  }

  std::string schema_listing(const Connection& connection) {
    // The sql column is null for indexes that SQLite makes by itself, and joining null would blank
    // the whole line; COALESCE keeps type and name. The fixed order makes two listings comparable
    // as text.
    auto rows = connection.prepare(
        "SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_master ORDER BY "
        "type, name");
    EXPECT_TRUE(rows.ok());
    std::string listing;
    while (rows->step().value()) listing += rows->column_text(0) + "\n";
    return listing;
  }

  std::string plan_of(const Connection& connection, const std::string& query) {
    auto rows = connection.prepare("EXPLAIN QUERY PLAN " + query);
    EXPECT_TRUE(rows.ok()) << (rows ? "" : rows.error());
    // Column 3 of EXPLAIN QUERY PLAN is the readable detail; the columns before it only describe
    // the tree.
    std::string plan;
    while (rows->step().value()) plan += rows->column_text(3) + "\n";
    return plan;
  }

  ConnectionSlot writer_;
};

TEST_F(SchemaTest, StatementListShape) {
  const auto statements = schema_statements();
  // Adding a statement means changing this count, and the one for optional statements as well if
  // it may fail.
  ASSERT_EQ(statements.size(), 57u);
  int optional = 0;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    // Numbers start at 1 and have no gaps: the statement at index 0 is number 1, the last is
    // number 57.
    EXPECT_EQ(statements[i].number, static_cast<int>(i) + 1);
    if (statements[i].optional) {
      ++optional;
      // SQLite has no IF NOT EXISTS for adding a column, so these statements fail on a library
      // that already has it. That is why they are the ones allowed to fail.
      EXPECT_EQ(std::string(statements[i].sql).rfind("ALTER TABLE ", 0), 0u);
    }
  }
  EXPECT_EQ(optional, 17);
}

TEST_F(SchemaTest, NewLibraryHasEveryObjectAndASecondOpeningChangesNothing) {
  const std::string first = schema_listing(open());
  // Type and trailing space are part of each name, so "table outbox " is not satisfied by "table
  // outbox_ack ".
  for (const char* name : {"table clips ",
                           "table collections ",
                           "table devices ",
                           "table kv ",
                           "table outbox ",
                           "table outbox_ack ",
                           "table outbox_delivery ",
                           "table sync_counter ",
                           "table sync_delivered ",
                           "table sync_vector ",
                           "table sync_versions ",
                           "table sync_peer_vector ",
                           "table sync_holes ",
                           "table clip_purge ",
                           "table clips_fts ",
                           "table clips_fts_rowid ",
                           "table clip_ai_enrichment ",
                           "table clip_thumbnails ",
                           "table clip_revisions ",
                           "table clip_collections ",
                           "index idx_clips_hash ",
                           "index idx_clips_updated ",
                           "index idx_sync_versions_origin_seq ",
                           "index clip_purge_at ",
                           "index clip_revisions_clip ",
                           "index idx_clips_active_created ",
                           "index idx_clips_active_pinned_created ",
                           "index idx_clips_active_type_created ",
                           "index idx_clips_active_expiry ",
                           "index idx_clip_collections_collection_clip ",
                           "index idx_outbox_kind_clip ",
                           "index idx_clips_blob_id ",
                           "index idx_clips_active_copied ",
                           "index idx_clips_active_pinned_copied ",
                           "index idx_clips_active_type_copied ",
                           "trigger outbox_stamp_sync_version ",
                           "trigger clips_collections_insert ",
                           "trigger clips_collections_update ",
                           "trigger clips_collections_delete "}) {
    EXPECT_NE(first.find(name), std::string::npos) << name;
  }
  for (const char* column : {"blob", "html"}) {
    EXPECT_EQ(count_of(*writer_, std::string("SELECT count(*) FROM pragma_table_info('clips') "
                                             "WHERE name = '") +
                                     column + "'"),
              1);
  }
  EXPECT_EQ(count_of(*writer_, "SELECT count(*) FROM pragma_table_info('clip_ai_enrichment')"), 15);
  // Nothing is logged on a new file, and nothing on the second opening either, although its
  // columns are already there.
  EXPECT_TRUE(diagnostic_log_lines().empty());

  const std::string second = schema_listing(open());
  EXPECT_EQ(second, first);
  EXPECT_TRUE(diagnostic_log_lines().empty()) << diagnostic_log_lines().front();
}

TEST_F(SchemaTest, OlderLayoutGainsItsColumnsAndBackfillsCollections) {
  {
    Connection older = bare_library();
    // Only the first statement runs, so the file has a clips table but no join table and no
    // triggers when the two clips are written.
    ASSERT_TRUE(older.exec(schema_statements()[0].sql).ok());  // clips without blob and html
    insert_clip(older, "a", "[\"x\",\"y\"]");
    insert_clip(older, "b", "not json");
  }
  Connection& library = open();
  EXPECT_EQ(count_of(library,
                     "SELECT count(*) FROM pragma_table_info('clips') WHERE name IN "
                     "('blob', 'html')"),
            2);
  EXPECT_EQ(count_of(library,
                     "SELECT count(*) FROM sqlite_master WHERE name = "
                     "'idx_clips_blob_id'"),
            1);
  // No trigger saw these inserts, so the two rows can only come from the backfill during opening.
  EXPECT_EQ(count_of(library, "SELECT count(*) FROM clip_collections WHERE clip_id = 'a'"), 2);
  // Text that is not JSON yields no memberships and does not stop the opening.
  EXPECT_EQ(count_of(library, "SELECT count(*) FROM clip_collections WHERE clip_id = 'b'"), 0);
  EXPECT_TRUE(diagnostic_log_lines().empty());
}

TEST_F(SchemaTest, BackfillRunsWhenClipsWereWrittenWithoutTheMembershipTriggers) {
  {
    Connection& library = open();
    insert_clip(library, "kept", "[\"x\"]");
    // A row the triggers never saw: written while they were missing.
    ASSERT_TRUE(library.exec("DROP TRIGGER clips_collections_insert").ok());
    // With its insert trigger dropped, this clip gets no membership rows, while "kept" already has
    // one.
    insert_clip(library, "missed", "[\"x\",\"y\"]");
  }
  Connection& library = open();
  EXPECT_EQ(count_of(library, "SELECT count(*) FROM clip_collections WHERE clip_id = 'missed'"), 2);
  // One row for "kept" and two for "missed". A total of 3 also shows that the backfill did not
  // double the row that was already there.
  EXPECT_EQ(count_of(library, "SELECT count(*) FROM clip_collections"), 3);

  // With the triggers in place the join table is already complete, and reopening keeps it so.
  insert_clip(library, "later", "[\"z\"]");
  // The recreated trigger adds one row for "later", so 3 becomes 4, and reopening must not add any
  // more.
  EXPECT_EQ(count_of(open(), "SELECT count(*) FROM clip_collections"), 4);
}

TEST_F(SchemaTest, FullTextTableWithoutBodyIsRecreatedAtOpening) {
  {
    Connection older = bare_library();
    // An older index without the body column, holding one row. FTS5 tables cannot gain a column,
    // so the table has to be made anew.
    ASSERT_TRUE(older
                    .exec("CREATE VIRTUAL TABLE clips_fts USING fts5(id UNINDEXED, title, "
                          "preview, type UNINDEXED, tokenize='unicode61');"
                          "INSERT INTO clips_fts(id, title, preview, type) VALUES "
                          "('a', 't', 'p', 'text');")
                    .ok());
  }
  Connection& library = open();
  EXPECT_EQ(count_of(library,
                     "SELECT count(*) FROM pragma_table_info('clips_fts') WHERE name = "
                     "'body'"),
            1);
  EXPECT_TRUE(library
                  .exec("INSERT INTO clips_fts(id, title, preview, type, body) VALUES "
                        "('a', 'title', 'preview', 'text', 'needle')")
                  .ok());
  // Only the body holds this word, so a match shows that the new column is indexed and does not
  // merely exist.
  EXPECT_EQ(count_of(library, "SELECT count(*) FROM clips_fts WHERE clips_fts MATCH 'needle'"), 1);
  const auto lines = diagnostic_log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[tarno:schema "), std::string::npos);

  // The line from the first opening would otherwise still be counted.
  reset_diagnostic_rings_for_tests();
  open();
  EXPECT_TRUE(diagnostic_log_lines().empty());
  // The single row is the one inserted above: the old row went with the old table, and the second
  // opening did not recreate the index again.
  EXPECT_EQ(count_of(*writer_, "SELECT count(*) FROM clips_fts"), 1);
}

struct Damage {
  const char* sql;        // run on a connection of its own, as any program holding the key could
  bool full_text = true;  // which derived table it breaks; the vector table otherwise
};

// The derived tables damaged on disk: the library still opens, its clips stay, the damaged table
// is made again (the full-text index empty, for the pages to refill) and the file checks clean.
TEST_F(SchemaTest, DerivedTablesTheEngineCannotReadAreMadeAgainAndTheClipsStay) {
  // The cases break the tables in which FTS5 and vec0 keep their own data. They cover an unknown
  // format version, missing settings, an unreadable structure record (FTS5 keeps it at id 10),
  // missing index data and dropped tables.
  const std::vector<Damage> cases = {
      {"UPDATE clips_fts_config SET v = 99 WHERE k = 'version'"},
      {"DELETE FROM clips_fts_config"},
      {"UPDATE clips_fts_data SET block = x'0102030405' WHERE id = 10"},
      {"DELETE FROM clips_fts_data"},
      {"DROP TABLE clips_fts_idx"},
      {"DROP TABLE clip_search_vectors_rowids", false},
  };
  {
    Connection& library = open();
    // Inserted once, before all cases, so the count of 3 also has to survive each earlier repair.
    for (const char* id : {"a", "b", "c"}) insert_clip(library, id);
  }
  for (const Damage& damage : cases) {
    SCOPED_TRACE(damage.sql);
    {
      Connection& library = open();
      // Fills both derived tables again so that each case starts from sound ones. The vector table
      // is not made by opening the library, and it outlives the full-text cases, hence IF NOT
      // EXISTS and the DELETE after it.
      ASSERT_TRUE(library
                      .exec("DELETE FROM clips_fts; DELETE FROM clips_fts_rowid;"
                            "INSERT INTO clips_fts(id, title, preview, type, body) "
                            "SELECT id, title, preview, type, content FROM clips;"
                            "INSERT INTO clips_fts_rowid SELECT id, rowid FROM clips_fts;"
                            "CREATE VIRTUAL TABLE IF NOT EXISTS clip_search_vectors USING "
                            "vec0(embedding float[2]);"
                            "DELETE FROM clip_search_vectors;"
                            "INSERT INTO clip_search_vectors(rowid, embedding) "
                            "VALUES (1, '[0.5, 0.25]');")
                      .ok());
      // The damage is done with the writer closed, and through a connection that runs no schema
      // step which might repair it at once.
      writer_.reset();
      Connection damaging = bare_library();
      ASSERT_TRUE(damaging.exec(damage.sql).ok());
    }
    // Leaves only the lines of the repairing opening to be counted below.
    reset_diagnostic_rings_for_tests();
    Connection& library = open();
    ASSERT_TRUE(writer_.has_value());
    EXPECT_EQ(count_of(library, "SELECT count(*) FROM clips"), 3);
    // Only the broken table is reset. Full-text damage empties the index and its rowid table
    // together, as old rowids would point at nothing; vector damage leaves all 3 rows in both.
    EXPECT_EQ(count_of(library, "SELECT count(*) FROM clips_fts"), damage.full_text ? 0 : 3);
    EXPECT_EQ(count_of(library, "SELECT count(*) FROM clips_fts_rowid"), damage.full_text ? 0 : 3);
    // A damaged vector table is removed and not made again by the opening, so its count falls to
    // 0.
    EXPECT_EQ(count_of(library,
                       "SELECT count(*) FROM sqlite_master WHERE name = "
                       "'clip_search_vectors'"),
              damage.full_text ? 1 : 0);
    // An underscore is a wildcard in LIKE, so it is escaped to match literally. Dropping one inner
    // table leaves its siblings behind, and the repair has to remove those too.
    EXPECT_EQ(count_of(library,
                       "SELECT count(*) FROM sqlite_master WHERE name LIKE "
                       "'clip\\_search\\_vectors\\_%' ESCAPE '\\'") > 0,
              damage.full_text);
    // What the pages do next: fill the index again and search it.
    ASSERT_TRUE(library
                    .exec("INSERT INTO clips_fts(id, title, preview, type, body) "
                          "SELECT id, title, preview, type, content FROM clips "
                          "WHERE id NOT IN (SELECT id FROM clips_fts)")
                    .ok());
    EXPECT_EQ(count_of(library, "SELECT count(*) FROM clips_fts WHERE clips_fts MATCH 'body'"), 3);
    auto checked = library.prepare("PRAGMA integrity_check");
    ASSERT_TRUE(checked.ok());
    ASSERT_TRUE(checked->step().value());
    EXPECT_EQ(checked->column_text(0), "ok");
    const auto lines = diagnostic_log_lines();
    // One repair gives one line, so the undamaged table was not reported or rebuilt along the way.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[tarno:schema.repair "), std::string::npos) << lines[0];
  }
}

TEST_F(SchemaTest, OptionalStatementFailingForAnotherReasonIsLoggedAndSkipped) {
  {
    Connection older = bare_library();
    // The view takes the name, so creating the table if it does not exist does nothing, and adding
    // a column to a view is an error. That differs from a column that is already there, which
    // passes without a log line.
    ASSERT_TRUE(older
                    .exec("CREATE VIEW collections AS SELECT 'id' AS id, 'n' AS name, 'i' AS icon, "
                          "'c' AS color, 0 AS \"order\", '' AS updated_at, NULL AS deleted_at, "
                          "'' AS clock;")
                    .ok());
  }
  open();
  // The skipped statements do not stop the opening; the library is usable without them.
  ASSERT_TRUE(writer_.has_value());
  const auto lines = diagnostic_log_lines();
  ASSERT_EQ(lines.size(), 2u);  // local_only and description
  for (const auto& line : lines) {
    EXPECT_NE(line.find("[tarno:schema.optional.skipped "), std::string::npos) << line;
  }
}

TEST_F(SchemaTest, CollectionTriggersFollowTheClip) {
  Connection& library = open();
  insert_clip(library, "c", "[\"a\",\"b\"]");
  EXPECT_EQ(count_of(library, "SELECT count(*) FROM clip_collections WHERE clip_id = 'c'"), 2);
  // The update replaces the memberships as a whole: the row for "a" goes and the row for "b"
  // stays, which leaves 1 in total.
  ASSERT_TRUE(library.exec("UPDATE clips SET collection_ids = '[\"b\"]' WHERE id = 'c'").ok());
  EXPECT_EQ(count_of(library,
                     "SELECT count(*) FROM clip_collections WHERE clip_id = 'c' AND "
                     "collection_id = 'b'"),
            1);
  EXPECT_EQ(count_of(library, "SELECT count(*) FROM clip_collections"), 1);
  // A value that is not JSON clears the memberships without making the update itself fail.
  ASSERT_TRUE(library.exec("UPDATE clips SET collection_ids = 'broken' WHERE id = 'c'").ok());
  EXPECT_EQ(count_of(library, "SELECT count(*) FROM clip_collections"), 0);
  // Puts one row back, so that the delete on the next line has something to remove.
  ASSERT_TRUE(library.exec("UPDATE clips SET collection_ids = '[\"z\"]' WHERE id = 'c'").ok());
  ASSERT_TRUE(library.exec("DELETE FROM clips WHERE id = 'c'").ok());
  EXPECT_EQ(count_of(library, "SELECT count(*) FROM clip_collections"), 0);

  // The foreign key's cascade alone also clears the rows.
  insert_clip(library, "d", "[\"a\"]");
  // Without this trigger only the cascade is left. It needs foreign_keys switched on, which SQLite
  // sets per connection, so it depends on the opening having done so.
  ASSERT_TRUE(library.exec("DROP TRIGGER clips_collections_delete").ok());
  ASSERT_TRUE(library.exec("DELETE FROM clips WHERE id = 'd'").ok());
  EXPECT_EQ(count_of(library, "SELECT count(*) FROM clip_collections"), 0);
}

TEST_F(SchemaTest, OutboxRowsStampTheSyncSequence) {
  Connection& library = open();
  // Binds the body as a parameter, so its quotes need no escaping. The insert is all a test does;
  // the stamping happens in the trigger.
  const auto queue = [&](const std::string& body) {
    auto insert = library.prepare("INSERT INTO outbox(body) VALUES (?1)");
    ASSERT_TRUE(insert.ok());
    ASSERT_TRUE(insert->bind_text(1, body).ok());
    ASSERT_TRUE(insert->step().ok());
  };
  // Without a counter row there is no origin to stamp, so the message is queued but gets no
  // version.
  queue(R"({"kind":"clip","clip":{"id":"x"}})");  // no counter row yet
  EXPECT_EQ(count_of(library, "SELECT count(*) FROM sync_versions"), 0);

  ASSERT_TRUE(library.exec("INSERT INTO sync_counter(id, origin) VALUES (1, 'me')").ok());
  // The same clip as before now gets sequence 1, and the counter, the version row and the vector
  // all agree on it.
  queue(R"({"kind":"clip","clip":{"id":"x"}})");
  EXPECT_EQ(count_of(library, "SELECT seq FROM sync_counter"), 1);
  EXPECT_EQ(count_of(library,
                     "SELECT seq FROM sync_versions WHERE kind = 'clip' AND record_id = "
                     "'x' AND origin = 'me'"),
            1);
  EXPECT_EQ(count_of(library, "SELECT seq FROM sync_vector WHERE origin = 'me'"), 1);

  queue(R"({"kind":"collection","collection":{"id":"k"}})");
  queue(R"({"kind":"clip","clip":{"id":"x"}})");
  // The collection takes 2 and the second message for x takes 3. There are still only two version
  // rows, because x moves from 1 to 3 in its own row.
  EXPECT_EQ(count_of(library, "SELECT seq FROM sync_counter"), 3);
  EXPECT_EQ(count_of(library, "SELECT count(*) FROM sync_versions"), 2);
  EXPECT_EQ(count_of(library, "SELECT seq FROM sync_versions WHERE record_id = 'x'"), 3);
  EXPECT_EQ(count_of(library, "SELECT seq FROM sync_versions WHERE record_id = 'k'"), 2);
  EXPECT_EQ(count_of(library, "SELECT seq FROM sync_vector WHERE origin = 'me'"), 3);

  queue(R"({"kind":"purge","id":"x"})");
  queue("not json");
  // Purges and unreadable bodies use up no number, yet both are queued: 1 + 1 + 2 + 2 gives the 6
  // rows counted next.
  EXPECT_EQ(count_of(library, "SELECT seq FROM sync_counter"), 3);
  EXPECT_EQ(count_of(library, "SELECT count(*) FROM outbox"), 6);
}

TEST_F(SchemaTest, DefaultLibraryOrderUsesTheCopiedIndex) {
  Connection& library = open();
  for (int i = 0; i < 20; ++i) insert_clip(library, "clip-" + std::to_string(i));
  // Gives the planner statistics on the 20 rows, so it chooses with real figures instead of its
  // defaults.
  ASSERT_TRUE(library.exec("ANALYZE").ok());
  // SQLite uses an index on an expression only when the query repeats that expression, so a change
  // to the ordering here or in the index has to be made in both.
  const std::string plan =
      plan_of(library,
              "SELECT c.id FROM clips c WHERE c.deleted_at IS NULL AND (c.expires_at IS NULL OR "
              "c.expires_at > datetime('now')) ORDER BY COALESCE(CASE WHEN json_valid(c.meta) THEN "
              "json_extract(c.meta, '$.lastCopiedAt') END, c.created_at) DESC,c.id DESC LIMIT 81");
  EXPECT_NE(plan.find("idx_clips_active_copied"), std::string::npos) << plan;
  // A temporary B-tree would mean that the rows are sorted after reading. Its absence shows that
  // the index delivers the order, including the id that breaks ties.
  EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
}

TEST_F(SchemaTest, RequiredStatementFailureStopsTheOpening) {
  {
    Connection older = bare_library();
    // The table already exists, so creating it again is skipped and the column stays missing until
    // a required statement names it.
    ASSERT_TRUE(older.exec("CREATE TABLE clips(id TEXT PRIMARY KEY);").ok());  // no `hash`
  }
  writer_.reset();
  // Called directly because open() expects success and hands out the connection behind the slot.
  auto opened = open_database(writer_, store_);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "no such column: hash");
  // The failed opening leaves no half-prepared connection in the slot, so a later call would have
  // to open afresh.
  EXPECT_FALSE(writer_.has_value());
}

}  // namespace
}  // namespace tarno
