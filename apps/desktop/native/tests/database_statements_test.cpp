// SQL text with JSON parameters on one connection: how each JSON value binds, how each SQL value
// reads back, the row shapes, the script rule of a single write, the batch transaction, and the
// failure sentences the pages depend on.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/encode.h"
#include "bridge/json_value.h"
#include "storage/sql_statements.h"
#include "storage_test_env.h"

namespace tarno {
namespace {

using testing_support::count_of;

// A parameter list as the bridge decodes it from the pages' JSON text.
std::vector<Json> params_of(const std::string& json_array) {
  // Going through the bridge's own parser means the tests bind the values a real call would bind,
  // including its treatment of large integers and of `1.0` against `1`. The function returns a
  // value, so it can't use ASSERT; a failed parse is reported and yields an empty list.
  auto parsed = bridge::parse_arguments(json_array);
  EXPECT_TRUE(parsed.ok()) << json_array;
  return parsed ? bridge::to_json(parsed.value()).get<std::vector<Json>>() : std::vector<Json>{};
}

// Fixture with one direct connection to a database file and a newly created table `t`, without
// workers or a bridge dispatcher in between. The statement functions are called on the test's own
// thread.
class StatementsTest : public testing_support::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    auto opened = Connection::open(root_ / "statements.db");
    ASSERT_TRUE(opened.ok());
    // The connection sits in an optional because it can't exist before the opening has succeeded;
    // it is moved in, so `db_` is its owner from here on.
    db_.emplace(std::move(opened.value()));
    ASSERT_TRUE(db().exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT UNIQUE, w);").ok());
  }
  void TearDown() override {
    // The connection closes before the storage fixture is torn down, so it doesn't outlive the
    // surroundings its file was made in.
    db_.reset();
    StorageTest::TearDown();
  }
  // Valid between a successful SetUp and TearDown; outside that span the optional is empty.
  Connection& db() { return *db_; }

  std::optional<Connection> db_;
};

struct Binding {
  const char* param;  // one JSON value as the pages write it
  const char* type;   // typeof() of the bound value
  const char* read;   // the value read back, as JSON
};

// Integers bind as integers up to 9223372036854775807; one more becomes a REAL. An array binds as
// a BLOB when its elements are all integers from 0 to 255, which the empty array satisfies too.
// Other arrays and objects bind as compact JSON text with sorted keys: `[1,256]` misses the range
// by one, and `[1.0]` holds a float although its value is whole.
TEST_F(StatementsTest, EachJsonValueBindsAsItsSqlValue) {
  const Binding cases[] = {
      {"null", "null", "null"},
      {"true", "integer", "1"},
      {"false", "integer", "0"},
      {"0", "integer", "0"},
      {"-7", "integer", "-7"},
      {"9223372036854775807", "integer", "9223372036854775807"},
      {"-9223372036854775808", "integer", "-9223372036854775808"},
      {"9223372036854775808", "real", "9.223372036854776e+18"},
      {"18446744073709551615", "real", "1.8446744073709552e+19"},
      {"1.5", "real", "1.5"},
      {"1e2", "real", "100.0"},
      {"\"text\"", "text", "\"text\""},
      {"\"\"", "text", "\"\""},
      {"\"h\\u00e9\\u0000llo\"", "text", "\"h\\u00e9\\u0000llo\""},
      {"[1,2,255]", "blob", "[1,2,255]"},
      {"[0]", "blob", "[0]"},
      {"[]", "blob", "[]"},
      {"[1,256]", "text", "\"[1,256]\""},
      {"[1.5]", "text", "\"[1.5]\""},
      {"[1.0]", "text", "\"[1.0]\""},
      {"[-1]", "text", "\"[-1]\""},
      {"[true]", "text", "\"[true]\""},
      {"[\"a\"]", "text", "\"[\\\"a\\\"]\""},
      {"[[1,2]]", "text", "\"[[1,2]]\""},
      {"{\"b\":1,\"a\":2}", "text", "\"{\\\"a\\\":2,\\\"b\\\":1}\""},
      {"{\"z\":{\"y\":null,\"x\":[2,1.25]}}", "text",
       "\"{\\\"z\\\":{\\\"x\\\":[2,1.25],\\\"y\\\":null}}\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param);
    // `$1` appears twice but is one parameter, so a single value feeds both columns. The type
    // needs a column of its own because the JSON library treats 1 and 1.0 as equal, and the value
    // comparison alone would not tell INTEGER from REAL.
    auto rows = query_objects(db(), "SELECT typeof($1) AS type, $1 AS value",
                              params_of(std::string("[") + c.param + "]"));
    ASSERT_TRUE(rows.ok()) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->at(0)["type"], c.type);
    EXPECT_EQ(rows->at(0)["value"], Json::parse(c.read));
  }
  // The 3-byte BLOB really is three bytes, and the unsigned maximum is the nearest double.
  auto checked =
      query_objects(db(), "SELECT length($1) AS n, $2 = 18446744073709551616.0 AS nearest",
                    params_of("[[1,2,255], 18446744073709551615]"));
  ASSERT_TRUE(checked.ok()) << checked.error();
  // An SQL comparison yields the integer 1 for true, so `nearest` reads as 1 and not as a JSON
  // true.
  EXPECT_EQ(checked->at(0).dump(), R"({"n":3,"nearest":1})");
}

// Infinities become null, since JSON has no way to write them. Malformed UTF-8 in TEXT is replaced
// rather than refused, one U+FFFD for each broken piece: the cut-off sequence `e2 82` counts as
// one piece, while in `ed a0 80`, an encoded surrogate, no byte can continue the one before, so it
// gives three. The valid four-byte sequence stays one character, written in the expectation as a
// surrogate pair.
TEST_F(StatementsTest, EachSqlValueReadsAsItsJsonValue) {
  const std::pair<const char*, const char*> cases[] = {
      {"NULL", "null"},
      {"42", "42"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"1.5", "1.5"},
      {"1e999", "null"},
      {"-1e999", "null"},
      {"'h\xc3\xa9llo'", "\"h\\u00e9llo\""},
      {"CAST(x'41ff42' AS TEXT)", "\"A\\ufffdB\""},
      {"CAST(x'41e282' AS TEXT)", "\"A\\ufffd\""},
      {"CAST(x'eda080' AS TEXT)", "\"\\ufffd\\ufffd\\ufffd\""},
      {"CAST(x'c0af' AS TEXT)", "\"\\ufffd\\ufffd\""},
      {"CAST(x'f09f9880' AS TEXT)", "\"\\ud83d\\ude00\""},
      {"x'0102ff'", "[1,2,255]"},
      {"x''", "[]"},
  };
  for (const auto& [expression, expected] : cases) {
    SCOPED_TRACE(expression);
    const std::string sql = std::string("SELECT ") + expression + " AS v";
    // The same text goes through both readers, because keyed objects and positional rows must
    // convert a value alike.
    auto objects = query_objects(db(), sql, {});
    ASSERT_TRUE(objects.ok()) << objects.error();
    EXPECT_EQ(objects->at(0)["v"], Json::parse(expected));
    auto rows = query_rows(db(), sql, {});
    ASSERT_TRUE(rows.ok()) << rows.error();
    EXPECT_EQ(rows->rows.at(0).at(0), Json::parse(expected));
  }
}

// The blob reads back as `[0,255,16]`, whose elements all fit in a byte, so it binds as a BLOB
// again. The leading zero byte would expose code that stops at a NUL.
TEST_F(StatementsTest, ABlobReadBackBindsAsTheSameBlob) {
  auto first = query_objects(db(), "SELECT x'00ff10' AS b", {});
  ASSERT_TRUE(first.ok());
  auto again = query_objects(db(), "SELECT typeof($1) AS t, hex($1) AS h", {first->at(0)["b"]});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->at(0).dump(), R"({"h":"00FF10","t":"blob"})");
}

TEST_F(StatementsTest, IdListsForJsonEachTravelAsJsonText) {
  const std::string sql = "SELECT count(*) AS n FROM json_each($1)";
  // As text, every list works, the empty one included.
  for (const auto& [list, n] : {std::pair{"[]", 0}, {"[\"a\",\"b\"]", 2}, {"[1,2,3]", 3}}) {
    // `Json(list)` wraps the characters as one JSON string, which binds as TEXT. `params_of` would
    // parse them into an array and bring in the BLOB rule.
    auto rows = query_objects(db(), sql, {Json(list)});
    ASSERT_TRUE(rows.ok()) << list << ": " << rows.error();
    EXPECT_EQ(rows->at(0)["n"], n) << list;
  }
  // Passed as an array, the empty list (and a list of small numbers) binds as a BLOB, which the
  // JSON functions do not read as a list: callers send JSON text.
  auto empty = query_objects(db(), sql, params_of("[[]]"));
  EXPECT_FALSE(empty.ok());
  // Strings can't be bytes, so this array falls back to JSON text and `json_each` finds both
  // elements. The result of passing an array thus depends on its contents.
  auto strings = query_objects(db(), sql, params_of("[[\"a\",\"b\"]]"));
  ASSERT_TRUE(strings.ok());
  EXPECT_EQ(strings->at(0)["n"], 2);
}

// Keys sort by byte, so `B` (0x42) comes before `a` (0x61) and `b` (0x62), whatever the order in
// the SELECT. Callers that need column order have to use `query_rows`.
TEST_F(StatementsTest, RowObjectsAreKeyedByNameInByteOrderAndRowsKeepColumnOrder) {
  auto ordered = query_objects(db(), "SELECT 1 AS b, 2 AS a, 3 AS B", {});
  ASSERT_TRUE(ordered.ok());
  EXPECT_EQ(ordered->at(0).dump(), R"({"B":3,"a":2,"b":1})");

  // With a repeated name the later column overwrites the earlier one, so an object can hold fewer
  // entries than the row has columns.
  auto duplicate = query_objects(db(), "SELECT 1 AS x, 2 AS x", {});
  ASSERT_TRUE(duplicate.ok());
  EXPECT_EQ(duplicate->at(0).dump(), R"({"x":2})");

  // Positional rows lose nothing to the repeated name: both columns and both values remain.
  auto rows = query_rows(db(), "SELECT 1 AS x, 2 AS x", {});
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->columns, (std::vector<std::string>{"x", "x"}));
  EXPECT_EQ(Json(rows->rows).dump(), "[[1,2]]");

  // The column names come from the statement, not from a row, so they are present even when the
  // table is empty.
  auto none = query_rows(db(), "SELECT id, v FROM t", {});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->columns, (std::vector<std::string>{"id", "v"}));
  EXPECT_TRUE(none->rows.empty());
}

// The pages get the rows as JSON text written straight from the result columns; it must be the
// bytes that encoding the row objects gives, for every kind of value and name.
TEST_F(StatementsTest, RowsWrittenAsJsonTextAreTheEncodedRowObjects) {
  ASSERT_TRUE(
      db().exec("INSERT INTO t (v, w) VALUES ('one', 1), ('two', x'00ff'), ('3', 2.5);").ok());
  // The queries cover an empty result, names that are repeated, empty or need escaping, the
  // extremes and special values of numbers, control characters and multi-byte text, malformed
  // UTF-8, blobs, and bound parameters. A new kind of value or name in the direct writer needs a
  // query here.
  const char* queries[] = {
      "SELECT * FROM t ORDER BY id",
      "SELECT id, v FROM t WHERE 0",
      "SELECT 1 AS b, 2 AS a, 3 AS B, 4 AS a, NULL AS \"\", 5 AS \"k\"\"q\", 6 AS \"\xc3\xa9\"",
      "SELECT -9223372036854775808 AS i, 9223372036854775807 AS j, 0.1 AS f, 1.0 AS g, "
      "1e300 AS h, -0.0 AS z, 1e999 AS inf, -1e999 AS ninf, 123456789012345680000.0 AS big",
      "SELECT 'tab\there \"quoted\" back\\slash' AS a, char(0, 1, 31, 127, 128, 8232) AS b, "
      "'h\xc3\xa9llo \xf0\x9f\x98\x80 \xe2\x82\xac' AS c",
      "SELECT CAST(x'41ff42' AS TEXT) AS a, CAST(x'41e282' AS TEXT) AS b, "
      "CAST(x'eda080' AS TEXT) AS c, CAST(x'c0af' AS TEXT) AS d, CAST(x'f4908080' AS TEXT) AS e, "
      "CAST(x'e0809f' AS TEXT) AS f, CAST(x'f09f98' AS TEXT) AS g, CAST(x'80bf41' AS TEXT) AS h",
      "SELECT x'' AS a, x'000aff' AS b, zeroblob(3) AS c",
      "SELECT $1 AS p, $2 AS q",
  };
  for (const char* sql : queries) {
    SCOPED_TRACE(sql);
    // The parameter count must match exactly, so the two values go to the one query that mentions
    // `$1` and the others get none.
    const auto params = std::string(sql).find("$1") != std::string::npos
                            ? params_of(R"(["text", [1, 2]])")
                            : std::vector<Json>{};
    auto objects = query_objects(db(), sql, params);
    ASSERT_TRUE(objects.ok()) << objects.error();
    // Encoding the row objects gives the reference text. The direct writer has to reproduce their
    // key order, their rule for repeated names and their number format without ever building them.
    auto encoded = bridge::encode_reply(objects.value());
    ASSERT_TRUE(encoded.ok());
    auto text = query_objects_json(db(), sql, params);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text.value(), encoded.value());
  }

  // A column name that is not UTF-8 fails as encoding it fails; with no row there is no name.
  const std::string bad_name = "SELECT 1 AS \"ok\xff\" FROM t";
  // The three rows inserted above are still in `t`, so the name has to be written. Building the
  // objects succeeds, because the invalid byte is noticed only when they are encoded.
  auto objects = query_objects(db(), bad_name, {});
  ASSERT_TRUE(objects.ok());
  auto encoded = bridge::encode_reply(objects.value());
  ASSERT_FALSE(encoded.ok());
  auto text = query_objects_json(db(), bad_name, {});
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), encoded.error());
  auto empty = query_objects_json(db(), bad_name + " WHERE 0", {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), "[]");

  // Failures are query_objects' own sentences.
  EXPECT_EQ(query_objects_json(db(), "SELECT $1", {}).error(),
            query_objects(db(), "SELECT $1", {}).error());
  // The pair above fails on the parameter count, this one while the text is prepared, as there is
  // no such column. Both readers must report the two stages alike.
  EXPECT_EQ(query_objects_json(db(), "SELECT nothing FROM t", {}).error(),
            query_objects(db(), "SELECT nothing FROM t", {}).error());
}

// `SELECT *` takes its columns from the schema, so a statement kept from the first query has to
// give four columns after the ALTERs. Holding on to the names or the column count of the first run
// would return the old shape.
TEST_F(StatementsTest, AKeptStatementFollowsSchemaChanges) {
  const std::string sql = "SELECT * FROM t ORDER BY id";
  ASSERT_TRUE(execute_statement(db(), "INSERT INTO t (v) VALUES ('a')", {}).ok());
  auto before = query_objects(db(), sql, {});
  ASSERT_TRUE(before.ok());
  // Before the change the row has three columns, and the unset `w` reads as null.
  EXPECT_EQ(before->at(0).dump(), R"({"id":1,"v":"a","w":null})");

  ASSERT_TRUE(db().exec("ALTER TABLE t ADD COLUMN extra DEFAULT 7; "
                        "ALTER TABLE t RENAME COLUMN w TO renamed;")
                  .ok());
  auto after = query_objects(db(), sql, {});
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ(after->at(0).dump(), R"({"extra":7,"id":1,"renamed":null,"v":"a"})");

  // The same text with other parameters, many times over: the kept statement is reset each time.
  for (int i = 0; i < 3 * static_cast<int>(Connection::kCachedStatements); ++i) {
    // `i % 40` limits the loop to 40 different texts while the bound value keeps growing. When `i`
    // reaches 41 the text is that of `i` = 1, but the answer must be 41 + 1 = 42; a leftover
    // binding would give 2.
    auto one = query_objects(db(), "SELECT $1 + " + std::to_string(i % 40) + " AS n", {i});
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(one->at(0)["n"], i + i % 40);
  }
}

// Too few and too many values are both refused, with the same sentence from all three functions.
// Counting stops at the first surplus value, so five values for three places are reported as 4,
// just as four are.
TEST_F(StatementsTest, TheParameterCountMustMatchExactly) {
  const std::string insert = "INSERT INTO t (id, v, w) VALUES ($1, $2, $3)";
  // Three ways to write a parameter in one text. They take the numbers 1, 2 and 3, so this query
  // needs three values like the INSERT does.
  const std::string query = "SELECT $1, :named, ?3";
  const std::pair<const char*, const char*> cases[] = {
      {"[1,2]", "Got 2, needed 3"},
      {"[]", "Got 0, needed 3"},
      {"[1,2,3,4]", "Got 4, needed 3"},
      {"[1,2,3,4,5]", "Got 4, needed 3"},
  };
  for (const auto& [params, counted] : cases) {
    SCOPED_TRACE(params);
    const std::string expected =
        std::string("Wrong number of parameters passed to query. ") + counted;
    auto executed = execute_statement(db(), insert, params_of(params));
    ASSERT_FALSE(executed.ok());
    EXPECT_EQ(executed.error(), expected);
    auto objects = query_objects(db(), query, params_of(params));
    ASSERT_FALSE(objects.ok());
    EXPECT_EQ(objects.error(), expected);
    auto rows = query_rows(db(), query, params_of(params));
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error(), expected);
  }
  // The count is checked before the statement runs, so none of the refused inserts left a row.
  EXPECT_EQ(count_of(db(), "SELECT count(*) FROM t"), 0);

  auto named = query_objects(db(), query, params_of("[1,\"two\",3.5]"));
  ASSERT_TRUE(named.ok()) << named.error();
  // A column without an alias is named after its expression, here the parameter as written. The
  // keys again stand in byte order: `$`, `:`, `?`.
  EXPECT_EQ(named->at(0).dump(), R"({"$1":1,":named":"two","?3":3.5})");
}

TEST_F(StatementsTest, NumberedParametersTakeTheValueTheirNumberNames) {
  // SQLite numbers "$2" by first appearance; the value must follow the digits instead.
  auto swapped = query_objects(db(), "SELECT $2 AS a, $1 AS b, $2 AS c", params_of("[1,2]"));
  ASSERT_TRUE(swapped.ok()) << swapped.error();
  EXPECT_EQ(swapped->at(0).dump(), R"({"a":2,"b":1,"c":2})");

  // The same rule for a write: `$3` comes first in the text but takes the third value, 7, as the
  // id.
  ASSERT_TRUE(execute_statement(db(), "INSERT INTO t (id, v, w) VALUES ($3, $1, $2)",
                                params_of("[\"v\",\"w\",7]"))
                  .ok());
  EXPECT_EQ(count_of(db(), "SELECT count(*) FROM t WHERE id = 7 AND v = 'v' AND w = 'w'"), 1);

  // The highest number decides how many values are needed, not how many parameters appear: a lone
  // `$3` needs three.
  auto beyond = query_objects(db(), "SELECT $3", params_of("[1]"));
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error(), "Wrong number of parameters passed to query. Got 1, needed 3");
}

struct ScriptCase {
  const char* sql;
  const char* params;
  // For a text that runs as a script this is 0, however many rows it wrote.
  std::uint64_t rows_affected;
  std::int64_t rows_in_table;
};

// A text without parameters is a script when something other than white space follows a semicolon.
// The test is on characters alone, so a semicolon inside a string or comment counts too: `('a;b')`
// inserts its row but answers 0. With a parameter present, the first statement runs alone and the
// rest is ignored, hence one row in the second case. A SELECT inside a script raises no error,
// unlike one run as a single write.
TEST_F(StatementsTest, WithoutParametersATextOfSeveralPiecesRunsAsAScript) {
  const ScriptCase cases[] = {
      {"INSERT INTO t (v) VALUES ('a'); INSERT INTO t (v) VALUES ('b')", "[]", 0, 2},
      {"INSERT INTO t (v) VALUES ($1); INSERT INTO t (v) VALUES ('b')", "[\"a\"]", 1, 1},
      {"INSERT INTO t (v) VALUES ('a;b')", "[]", 0, 1},
      {"INSERT INTO t (v) VALUES ('a');  \n\t", "[]", 1, 1},
      {"INSERT INTO t (v) VALUES ('a'), ('b'), ('c')", "[]", 3, 3},
      {"INSERT INTO t (v) VALUES ('a'); SELECT 1; INSERT INTO t (v) VALUES ('b');", "[]", 0, 2},
      {"INSERT INTO t (v) VALUES ('a') -- ; a comment", "[]", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // The cases share one table and reuse the same values, so leftover rows would break the UNIQUE
    // column and the row counts.
    ASSERT_TRUE(db().exec("DELETE FROM t").ok());
    auto executed = execute_statement(db(), c.sql, params_of(c.params));
    ASSERT_TRUE(executed.ok()) << executed.error();
    EXPECT_EQ(executed->rows_affected, c.rows_affected);
    EXPECT_EQ(count_of(db(), "SELECT count(*) FROM t"), c.rows_in_table);
  }
}

// A script has no transaction around it: the row `a` is already committed when the second
// statement fails, and `c` is never reached. Statements that must stand or fall together belong in
// a batch.
TEST_F(StatementsTest, AScriptStopsAtItsFirstFailureKeepingWhatRanBefore) {
  auto executed = execute_statement(db(),
                                    "INSERT INTO t (v) VALUES ('a'); INSERT INTO missing VALUES "
                                    "(1); INSERT INTO t (v) VALUES ('c')",
                                    {});
  ASSERT_FALSE(executed.ok());
  EXPECT_EQ(executed.error(), "no such table: missing");
  EXPECT_EQ(count_of(db(), "SELECT count(*) FROM t"), 1);
}

// Both answers are SQLite's per-connection counters, not facts about the one statement. That is
// why an UPDATE without a match still answers -5 as the last row id.
TEST_F(StatementsTest, ASingleWriteAnswersTheChangeCountAndTheLastRowId) {
  auto inserted = execute_statement(db(), "INSERT INTO t (id, v) VALUES ($1, $2)",
                                    params_of("[-5, \"negative\"]"));
  ASSERT_TRUE(inserted.ok());
  EXPECT_EQ(inserted->rows_affected, 1u);
  EXPECT_EQ(inserted->last_insert_id, -5);

  // Nothing matched: no change, and the row id of the earlier insert stays.
  auto updated = execute_statement(db(), "UPDATE t SET w = 1 WHERE id = $1", {999});
  ASSERT_TRUE(updated.ok());
  EXPECT_EQ(updated->rows_affected, 0u);
  EXPECT_EQ(updated->last_insert_id, -5);

  // A statement that changes no rows repeats the count of the last one that did.
  ASSERT_TRUE(execute_statement(db(), "INSERT INTO t (v) VALUES ('x'), ('y')", {}).ok());
  auto created = execute_statement(db(), "CREATE TABLE u (a)", {});
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(created->rows_affected, 2u);
}

// The statement has already been stepped when its first row reveals the mistake, so the error does
// not mean that nothing happened. A caller that repeats such a write may apply it twice.
TEST_F(StatementsTest, AWriteThatYieldsARowFailsButWhatItDidStands) {
  ASSERT_TRUE(db().exec("PRAGMA busy_timeout = 1000").ok());
  auto pragma = execute_statement(db(), "PRAGMA busy_timeout = 5000", {});
  ASSERT_FALSE(pragma.ok());
  EXPECT_EQ(pragma.error(), "Execute returned results - did you mean to call query?");
  EXPECT_EQ(count_of(db(), "PRAGMA busy_timeout"), 5000);

  auto select = execute_statement(db(), "SELECT 1", params_of("[]"));
  ASSERT_FALSE(select.ok());
  EXPECT_EQ(select.error(), kExecuteReturnedResults);

  // SQLite finishes the inserts of a RETURNING statement before it hands out the first row, so the
  // new row exists by the time the error is raised.
  auto returning = execute_statement(db(), "INSERT INTO t (v) VALUES ($1) RETURNING id", {"kept"});
  ASSERT_FALSE(returning.ok());
  EXPECT_EQ(returning.error(), kExecuteReturnedResults);
  EXPECT_EQ(count_of(db(), "SELECT count(*) FROM t WHERE v = 'kept'"), 1);
}

// Syntax errors carry the SQL text and the byte offset of the token at fault; a missing table is
// reported by the engine's sentence alone. Text that is empty or only a comment compiles to no
// statement at all, which SQLite doesn't count as an error, so it needs the sentence
// `kNoStatement`.
TEST_F(StatementsTest, FailuresAreTheEnginesSentences) {
  const std::pair<const char*, const char*> cases[] = {
      {"SELEC 1", "near \"SELEC\": syntax error in SELEC 1 at offset 0"},
      {"SELECT * FROM missing", "no such table: missing"},
      {"", kNoStatement},
      {"  -- only a comment", kNoStatement},
  };
  for (const auto& [sql, expected] : cases) {
    SCOPED_TRACE(sql);
    auto objects = query_objects(db(), sql, {});
    ASSERT_FALSE(objects.ok());
    EXPECT_EQ(objects.error(), expected);
    auto executed = execute_statement(db(), sql, {});
    ASSERT_FALSE(executed.ok());
    EXPECT_EQ(executed.error(), expected);
  }
  ASSERT_TRUE(execute_statement(db(), "INSERT INTO t (v) VALUES ('a')", {}).ok());
  auto duplicate = execute_statement(db(), "INSERT INTO t (v) VALUES ('a')", {});
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error(), "UNIQUE constraint failed: t.v");
  // This text prepares without trouble and fails while running: the positive counterpart,
  // 9223372036854775808, is one above the largest 64-bit integer. Errors from stepping must reach
  // the caller as well.
  auto runtime = query_objects(db(), "SELECT abs(-9223372036854775808)", {});
  ASSERT_FALSE(runtime.ok());
  EXPECT_EQ(runtime.error(), "integer overflow");
}

// The answer is the sum over the statements: 2 inserted + 2 updated + 1 deleted = 5. The row `b`
// remains, with a blob in `w`, and is what the failing batches below collide with or must leave
// untouched.
TEST_F(StatementsTest, ABatchIsOneTransaction) {
  // Builds the statement list from literal pairs, decoding each parameter text the way the bridge
  // does.
  const auto batch = [](std::initializer_list<std::pair<const char*, const char*>> items) {
    std::vector<DatabaseStatement> out;
    for (const auto& [sql, params] : items) out.push_back({sql, params_of(params)});
    return out;
  };
  auto summed = execute_batch(db(), batch({{"INSERT INTO t (v) VALUES ($1), ($2)", "[\"a\",\"b\"]"},
                                           {"UPDATE t SET w = $1", "[[1,2,3]]"},
                                           {"DELETE FROM t WHERE v = $1", "[\"a\"]"}}));
  ASSERT_TRUE(summed.ok()) << summed.error();
  EXPECT_EQ(summed.value(), 5u);
  EXPECT_EQ(count_of(db(), "SELECT count(*) FROM t WHERE typeof(w) = 'blob'"), 1);

  auto empty = execute_batch(db(), {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), 0u);

  // Each failure leaves no trace of the batch and no transaction open.
  struct Failing {
    std::vector<DatabaseStatement> statements;
    const char* error;
  };
  // Every case begins with a valid insert of `c`, so there is something to undo when the second
  // statement fails. The failures come from different stages: a constraint, an unexpected row, a
  // nested BEGIN, the parameter count and the parser.
  const Failing failing[] = {
      {batch({{"INSERT INTO t (v) VALUES ('c')", "[]"}, {"INSERT INTO t (v) VALUES ('b')", "[]"}}),
       "UNIQUE constraint failed: t.v"},
      {batch({{"INSERT INTO t (v) VALUES ('c')", "[]"}, {"SELECT 1", "[]"}}),
       kExecuteReturnedResults},
      {batch({{"INSERT INTO t (v) VALUES ('c')", "[]"}, {"BEGIN", "[]"}}),
       "cannot start a transaction within a transaction"},
      {batch({{"INSERT INTO t (v) VALUES ('c')", "[]"}, {"INSERT INTO t (v) VALUES ($1)", "[]"}}),
       "Wrong number of parameters passed to query. Got 0, needed 1"},
      {batch({{"INSERT INTO t (v) VALUES ('c')", "[]"}, {"SELEC", "[]"}}),
       "near \"SELEC\": syntax error in SELEC at offset 0"},
  };
  for (const auto& f : failing) {
    SCOPED_TRACE(f.error);
    // The batches run one after another on the same connection, so a transaction left open by one
    // would make the next fail at its own start with a different sentence.
    auto failed = execute_batch(db(), f.statements);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), f.error);
    // The one row is `b` from the batch that succeeded; the failed batches neither add to it nor
    // remove it.
    EXPECT_EQ(count_of(db(), "SELECT count(*) FROM t"), 1);
    EXPECT_EQ(count_of(db(), "SELECT count(*) FROM t WHERE v = 'c'"), 0);
  }

  // Inside a batch the script rule does not apply: only the first statement of a text runs.
  auto first_only = execute_batch(
      db(), batch({{"INSERT INTO t (v) VALUES ('d'); INSERT INTO t (v) VALUES ('e')", "[]"}}));
  // The second INSERT is dropped without an error, so the batch answers 1. Through
  // `execute_statement` the same text would insert both rows and answer 0.
  ASSERT_TRUE(first_only.ok());
  EXPECT_EQ(first_only.value(), 1u);
  EXPECT_EQ(count_of(db(), "SELECT count(*) FROM t WHERE v IN ('d', 'e')"), 1);
}

}  // namespace
}  // namespace tarno
