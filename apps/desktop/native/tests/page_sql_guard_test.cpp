// What the pages' SQL may not do on the workers' connections, and what it still does: statements
// that would reach files outside the library or touch its key are refused before they act, the
// library reopens with its stored key afterwards, and the pages' own statements run as before.
// Also SQL text holding a NUL, which once kept the writer busy for ever.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database_test_env.h"
#include "storage/sql_guard.h"
#include "storage/sql_statements.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReachesAnotherFile =
    "Statements that reach another database file (ATTACH, VACUUM INTO) are not allowed on "
    "Tarno's library.";

class PageSqlGuardTest : public testing_support::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    execute("CREATE TABLE notes (body TEXT)");
    execute("INSERT INTO notes VALUES ('kept')");
  }

  std::vector<Json> notes() { return select("SELECT body FROM notes"); }

  // Both workers stopped and started again: a fresh opening with the stored key.
  void reopen() {
    stop_workers();
    start_workers();
    send_open(writer());  // as the setup step does; the reader waits for it
  }

  fs::path outside(const std::string& name) const { return root_ / name; }
};

struct Refused {
  std::string sql;
  std::string sentence;
};

TEST_F(PageSqlGuardTest, StatementsThatLeaveTheLibraryOrTouchItsKeyAreRefusedBeforeTheyAct) {
  const std::string attached = outside("attached.db").string();
  const std::string copied = outside("copied.db").string();
  const std::string key = "\"x'" + std::string(64, '5') + "'\"";
  const std::vector<Refused> cases = {
      {"ATTACH DATABASE '" + attached + "' AS o KEY ''", kReachesAnotherFile},
      {"ATTACH '" + attached + "' AS o", kReachesAnotherFile},
      {"VACUUM INTO '" + copied + "'", kReachesAnotherFile},
      {"DETACH DATABASE temp", "DETACH is not allowed on Tarno's library."},
      {"PRAGMA rekey = " + key, "PRAGMA rekey is not allowed on Tarno's library."},
      {"PRAGMA main.rekey = " + key, "PRAGMA rekey is not allowed on Tarno's library."},
      {"PRAGMA hexrekey = '" + std::string(64, '6') + "'",
       "PRAGMA hexrekey is not allowed on Tarno's library."},
      {"PRAGMA KEY = " + key, "PRAGMA key is not allowed on Tarno's library."},
      {"PRAGMA cipher_compatibility = 3",
       "PRAGMA cipher_compatibility is not allowed on Tarno's library."},
      {"PRAGMA cipher_plaintext_header_size = 32",
       "PRAGMA cipher_plaintext_header_size is not allowed on Tarno's library."},
      {"PRAGMA writable_schema = ON", "PRAGMA writable_schema is not allowed on Tarno's library."},
      {"PRAGMA journal_mode = DELETE", "PRAGMA journal_mode is not allowed on Tarno's library."},
      {"SELECT sqlcipher_export('main')", "sqlcipher_export is not allowed on Tarno's library."},
  };
  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.sql);
    auto written = request_execute(writer(), refused.sql, {});
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), refused.sentence);
    auto read = request_query_objects(reader(), refused.sql, {});
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), refused.sentence);
    auto batch = request_execute_batch(
        writer(), {{"INSERT INTO notes VALUES ('in batch')", {}}, {refused.sql, {}}});
    ASSERT_FALSE(batch.ok());
    // The engine itself refuses a VACUUM inside the batch's transaction.
    if (refused.sql.rfind("VACUUM", 0) != 0) {
      EXPECT_EQ(batch.error(), refused.sentence);
    }
  }
  EXPECT_EQ(Json(notes()).dump(), R"([{"body":"kept"}])");
  EXPECT_FALSE(fs::exists(attached));
  EXPECT_FALSE(fs::exists(copied));
  // The write-ahead log is still the journal: a rollback journal would sit beside the file.
  execute("INSERT INTO notes VALUES ('after')");
  EXPECT_TRUE(fs::exists(database().string() + "-wal"));

  reopen();
  EXPECT_EQ(Json(notes()).dump(), R"([{"body":"kept"},{"body":"after"}])");
}

// The indexes' internal tables and the engine's own tables: one UPDATE of the full-text settings
// once made every later opening fail. Each write is refused before it acts, whether sent alone,
// in a script, in a batch or from a trigger, and the library opens and searches afterwards.
TEST_F(PageSqlGuardTest, WritesToInternalTablesAreRefusedAndTheLibraryStillOpens) {
  execute("CREATE VIRTUAL TABLE clip_search_vectors USING vec0(embedding float[2])");
  execute("INSERT INTO clip_search_vectors (rowid, embedding) VALUES (1, '[0.5, 0.25]')");
  execute(
      "INSERT INTO clips_fts (id, title, preview, type, body) VALUES ('n', 't', 'p', 'text', "
      "'needle')");
  execute("CREATE TABLE counted (n INTEGER PRIMARY KEY AUTOINCREMENT)");
  execute("INSERT INTO counted DEFAULT VALUES");
  const auto writing = [](const char* table) {
    return "Writing to " + std::string(table) + " is not allowed on Tarno's library.";
  };
  const std::vector<Refused> cases = {
      {"UPDATE clips_fts_config SET v = 99 WHERE k = 'version'", writing("clips_fts_config")},
      {"update MAIN.Clips_Fts_Config set v = 99", writing("clips_fts_config")},
      {"INSERT INTO clips_fts_config (k, v) VALUES ('pgsz', 1)", writing("clips_fts_config")},
      {"DELETE FROM clips_fts_data", writing("clips_fts_data")},
      {"UPDATE clips_fts_content SET c4 = 'x'", writing("clips_fts_content")},
      {"DELETE FROM clips_fts_docsize", writing("clips_fts_docsize")},
      {"WITH t(x) AS (SELECT 1) INSERT INTO clips_fts_config SELECT 'version', x FROM t",
       writing("clips_fts_config")},
      {"DELETE FROM clip_search_vectors_rowids", writing("clip_search_vectors_rowids")},
      {"ALTER TABLE clips_fts_idx RENAME TO moved",
       "Altering clips_fts_idx is not allowed on Tarno's library."},
      {"UPDATE clip_search_vectors_vector_chunks00 SET vectors = x'00'",
       writing("clip_search_vectors_vector_chunks00")},
      {"DELETE FROM sqlite_sequence", writing("sqlite_sequence")},
      {"UPDATE sqlite_sequence SET seq = 0", writing("sqlite_sequence")},
      {"INSERT INTO sqlite_stat1 VALUES ('notes', NULL, '1')", writing("sqlite_stat1")},
      {"DROP TABLE clips_fts_data", "Dropping clips_fts_data is not allowed on Tarno's library."},
      {"DROP TABLE clip_search_vectors_chunks",
       "Dropping clip_search_vectors_chunks is not allowed on Tarno's library."},
      {"ALTER TABLE clip_search_vectors_vector_chunks00 RENAME TO moved",
       "Altering clip_search_vectors_vector_chunks00 is not allowed on Tarno's library."},
  };
  execute("ANALYZE");  // makes sqlite_stat1
  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.sql);
    auto written = request_execute(writer(), refused.sql, {});
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), refused.sentence);
    auto script = request_execute(writer(), "SELECT 1; " + refused.sql, {});
    ASSERT_FALSE(script.ok());
    EXPECT_EQ(script.error(), refused.sentence);
    auto batch = request_execute_batch(
        writer(), {{"INSERT INTO notes VALUES ('in batch')", {}}, {refused.sql, {}}});
    ASSERT_FALSE(batch.ok());
    EXPECT_EQ(batch.error(), refused.sentence);
  }
  // A drop's own sequence row is the drop's alone: the next statement's write is refused.
  execute("CREATE TABLE dropped (n INTEGER PRIMARY KEY AUTOINCREMENT)");
  for (const char* script :
       {"DROP TABLE dropped; DELETE FROM sqlite_sequence",
        "ALTER TABLE counted RENAME TO renamed; UPDATE sqlite_sequence SET seq = 0"}) {
    auto after_change = request_execute(writer(), script, {});
    ASSERT_FALSE(after_change.ok());
    EXPECT_EQ(after_change.error(), writing("sqlite_sequence"));
  }
  execute("ALTER TABLE renamed RENAME TO counted");
  // The schema table stays the engine's: writable_schema is off and stays off.
  auto schema = request_execute(writer(), "DELETE FROM sqlite_master WHERE name = 'notes'", {});
  ASSERT_FALSE(schema.ok());
  EXPECT_EQ(schema.error(), writing("sqlite_master"));
  // A trigger cannot write them for a later statement: the engine refuses to make one over the
  // tables it knows as internal, and the statement that would fire any other is refused.
  auto trigger = request_execute(writer(),
                                 "CREATE TRIGGER notes_break AFTER INSERT ON notes BEGIN "
                                 "UPDATE clips_fts_config SET v = 99 WHERE k = 'version'; END",
                                 {});
  ASSERT_FALSE(trigger.ok());
  EXPECT_EQ(trigger.error(),
            "trigger \"notes_break\" may not write to shadow table \"clips_fts_config\"");
  execute(
      "CREATE TRIGGER notes_break AFTER INSERT ON notes BEGIN "
      "DELETE FROM clip_search_vectors_vector_chunks00; END");
  auto fired = request_execute(writer(), "INSERT INTO notes VALUES ('fires')", {});
  ASSERT_FALSE(fired.ok());
  EXPECT_EQ(fired.error(), writing("clip_search_vectors_vector_chunks00"));
  execute("DROP TRIGGER notes_break");

  EXPECT_EQ(Json(notes()).dump(), R"([{"body":"kept"}])");
  reopen();
  EXPECT_EQ(Json(select("SELECT id FROM clips_fts WHERE clips_fts MATCH 'needle'")).dump(),
            R"([{"id":"n"}])");
  EXPECT_EQ(Json(select("SELECT rowid FROM clip_search_vectors")).dump(), R"([{"rowid":1}])");
  EXPECT_EQ(Json(select("SELECT seq FROM sqlite_sequence WHERE name = 'counted'")).dump(),
            R"([{"seq":1}])");
}

TEST_F(PageSqlGuardTest, TheReaderCannotBeMadeWritable) {
  auto loosened = request_query_objects(reader(), "PRAGMA query_only = OFF", {});
  ASSERT_FALSE(loosened.ok());
  EXPECT_EQ(loosened.error(), "PRAGMA query_only is not allowed on Tarno's library.");
  auto write = request_query_objects(reader(), "INSERT INTO notes VALUES ('no')", {});
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error(), "attempt to write a readonly database");
}

TEST_F(PageSqlGuardTest, ThePagesOwnStatementsRunAsBefore) {
  execute("CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts USING fts5(body, tokenize='unicode61')");
  execute("INSERT INTO notes_fts (body) SELECT body FROM notes");
  execute("CREATE VIRTUAL TABLE vectors USING vec0(embedding float[2])");
  execute("INSERT INTO vectors (rowid, embedding) VALUES (1, '[0.5, 0.25]')");
  EXPECT_EQ(Json(select("SELECT count(*) AS n FROM pragma_table_info('clips_fts') "
                        "WHERE name = 'body'"))
                .dump(),
            R"([{"n":1}])");
  EXPECT_EQ(Json(select("SELECT body FROM notes_fts WHERE notes_fts MATCH 'kept'")).dump(),
            R"([{"body":"kept"}])");
  EXPECT_EQ(Json(select("SELECT rowid FROM vectors")).dump(), R"([{"rowid":1}])");
  // The pages set the busy timeout as a write; it still takes effect and still says it gave a row.
  auto timeout = request_execute(writer(), "PRAGMA busy_timeout = 5000", {});
  ASSERT_FALSE(timeout.ok());
  EXPECT_EQ(timeout.error(), kExecuteReturnedResults);
  EXPECT_EQ(Json(request_query_objects(writer(), "PRAGMA foreign_keys", {}).value()).dump(),
            R"([{"foreign_keys":1}])");
  EXPECT_EQ(Json(request_query_objects(writer(), "PRAGMA journal_mode", {}).value()).dump(),
            R"([{"journal_mode":"wal"}])");
  execute("VACUUM");
  // What the search index does: the modules write their own tables inside these statements.
  execute("INSERT INTO vectors (rowid, embedding) VALUES (2, '[0.25, 0.5]')");
  execute("DELETE FROM vectors WHERE rowid = 2");
  execute(
      "INSERT INTO clips_fts (id, title, preview, type, body) VALUES ('a', 't', 'p', 'text', "
      "'b')");
  execute("INSERT INTO clips_fts (clips_fts) VALUES ('rebuild')");
  execute("INSERT INTO clips_fts (clips_fts) VALUES ('optimize')");
  execute("DELETE FROM clips_fts");
  execute("DROP TABLE vectors");
  execute("DROP TABLE IF EXISTS clips_fts");
  execute(
      "CREATE VIRTUAL TABLE IF NOT EXISTS clips_fts USING fts5(id UNINDEXED, title, preview, "
      "type UNINDEXED, body, tokenize='unicode61')");
  // An AUTOINCREMENT table's drop deletes its own sqlite_sequence row.
  execute("CREATE TABLE counted (n INTEGER PRIMARY KEY AUTOINCREMENT)");
  execute("INSERT INTO counted DEFAULT VALUES");
  execute("DROP TABLE counted");
  EXPECT_EQ(Json(select("SELECT count(*) AS n FROM sqlite_sequence WHERE name = 'counted'")).dump(),
            R"([{"n":0}])");
  // With statistics kept, a drop also deletes the dropped table's or index's statistics rows.
  execute("CREATE TABLE measured (body TEXT)");
  execute("CREATE INDEX measured_body ON measured (body)");
  execute("INSERT INTO measured VALUES ('a'), ('b')");
  execute("ANALYZE");
  EXPECT_EQ(Json(request_query_objects(writer(), "PRAGMA optimize", {}).value()).dump(), "[]");
  execute("DROP INDEX measured_body");
  execute("DROP TABLE measured");
  EXPECT_EQ(Json(select("SELECT count(*) AS n FROM sqlite_stat1 WHERE tbl = 'measured'")).dump(),
            R"([{"n":0}])");
  auto batch = request_execute_batch(writer(), {{"INSERT INTO notes VALUES (?1)", {"b1"}},
                                                {"DELETE FROM notes WHERE body = ?1", {"kept"}}});
  ASSERT_TRUE(batch.ok()) << batch.error();
  EXPECT_EQ(batch->rows_affected, 2u);
  EXPECT_EQ(Json(notes()).dump(), R"([{"body":"b1"}])");
}

TEST_F(PageSqlGuardTest, SqlHoldingANulIsRefusedAndTheWriterServesTheNextWrite) {
  const std::string with_nul("SELECT 1;\0;", 11);
  const std::string script_with_nul(
      "INSERT INTO notes VALUES ('a');\0INSERT INTO notes VALUES ('b');", 63);
  for (const std::string& sql : {with_nul, script_with_nul}) {
    auto written = request_execute(writer(), sql, {});
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), kSqlHoldsNul);
    auto read = request_query_objects(reader(), sql, {});
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), kSqlHoldsNul);
    auto rows = request_query_rows(reader(), sql, {});
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error(), kSqlHoldsNul);
    auto batch =
        request_execute_batch(writer(), {{"INSERT INTO notes VALUES ('x')", {}}, {sql, {}}});
    ASSERT_FALSE(batch.ok());
    EXPECT_EQ(batch.error(), kSqlHoldsNul);
  }
  EXPECT_EQ(execute("INSERT INTO notes VALUES ('next')").rows_affected, 1u);
  EXPECT_EQ(Json(notes()).dump(), R"([{"body":"kept"},{"body":"next"}])");
}

// The harness's answers, one parsed line per request.
std::vector<Json> run_harness(const std::vector<std::string>& requests) {
  const fs::path harness = fs::read_symlink("/proc/self/exe").parent_path() / "bridge_harness";
  const fs::path input =
      fs::temp_directory_path() / ("page-sql-guard-" + std::to_string(::getpid()) + ".in");
  {
    std::ofstream out(input);
    for (const auto& request : requests) out << request << "\n";
  }
  std::vector<Json> lines;
  const std::string command = harness.string() + " < " + input.string() + " 2>/dev/null";
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::string line;
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
      if (c != '\n') {
        line += static_cast<char>(c);
        continue;
      }
      lines.push_back(Json::parse(line));
      line.clear();
    }
    EXPECT_EQ(::pclose(pipe), 0);
  }
  fs::remove(input);
  return lines;
}

std::string execute_request(const std::string& sql) {
  return Json{{"command", "database_execute"}, {"args", {{"sql", sql}, {"params", Json::array()}}}}
      .dump();
}

TEST_F(PageSqlGuardTest, ThroughTheBridgeTheLibraryStaysWhereItIsAndOpensWithItsKey) {
  const fs::path attached = outside("bridge-attached.db");
  const fs::path copied = outside("bridge-copied.db");
  const auto lines = run_harness({
      execute_request("CREATE TABLE notes (body TEXT)"),
      execute_request("INSERT INTO notes VALUES ('kept')"),
      execute_request("ATTACH DATABASE '" + attached.string() + "' AS o KEY ''"),
      execute_request("VACUUM INTO '" + copied.string() + "'"),
      execute_request("PRAGMA rekey = \"x'" + std::string(64, '5') + "'\""),
      // The reader opens its connection only now, with the key the secure store holds.
      R"({"command":"database_select","args":{"sql":"SELECT body FROM notes","params":[]}})",
      execute_request(std::string("SELECT 1;\0;", 11)),
      execute_request("INSERT INTO notes VALUES ('after')"),
      R"({"command":"database_select","args":{"sql":"SELECT body FROM notes","params":[]}})",
  });
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_TRUE(lines[1].contains("ok")) << lines[1];
  EXPECT_EQ(lines[2], Json({{"error", kReachesAnotherFile}}));
  EXPECT_EQ(lines[3], Json({{"error", kReachesAnotherFile}}));
  EXPECT_EQ(lines[4], Json({{"error", "PRAGMA rekey is not allowed on Tarno's library."}}));
  EXPECT_EQ(lines[5].dump(), R"({"ok":[{"body":"kept"}]})");
  EXPECT_EQ(lines[6], Json({{"error", kSqlHoldsNul}}));
  EXPECT_EQ(lines[7]["ok"]["rowsAffected"], 1) << lines[7];
  EXPECT_EQ(lines[8].dump(), R"({"ok":[{"body":"kept"},{"body":"after"}]})");
  EXPECT_FALSE(fs::exists(attached));
  EXPECT_FALSE(fs::exists(copied));
}

}  // namespace
}  // namespace tarno
