// The four SQL commands as the pages call them through the bridge: their argument refusals, their
// replies byte for byte, the revision they answer, and a damaged key. The last test drives the
// bridge harness program, which runs the real encrypted library under a home of its own.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "database_test_env.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;

// Fixture whose tests start with an empty table `t` and the revision at 1. `v` is UNIQUE so that a
// repeated value gives a constraint failure, and `id` is the row id itself, so an explicit id such
// as -9 shows up in `lastInsertId`.
class DatabaseCommandsTest : public testing_support::CommandTest {
 protected:
  // The base set-up has to come first: it starts the workers and builds the services that the
  // CREATE TABLE call goes through.
  void SetUp() override {
    CommandTest::SetUp();
    // The schema's own inserts at the opening leave some row id behind; only the revision counts.
    const auto created = call_json(
        "database_execute",
        R"j({"sql":"CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT UNIQUE, w)","params":[]})j");
    ASSERT_TRUE(std::holds_alternative<JsonReply>(created)) << shown(created);
    ASSERT_EQ(nlohmann::json::parse(std::get<JsonReply>(created).text)["revision"], 1);
  }
  // Waits for the answer and flattens it to one string, so successes and refusals can share a
  // table and a single equality check.
  std::string run(const std::string& name, const std::string& args = "{}") {
    return shown(call_json(name, args));
  }
};

struct Call {
  const char* command;
  const char* args;
  const char* answer;  // as shown(): "ok:" JSON, or "error:" sentence
};

// The calls run in order on one database, so moving a row changes the answers after it. A
// successful write raises the revision by one even when it touches nothing (the UPDATE of id 99
// gives 4, the empty batch 5), while a failure leaves it alone. The batch ending in SELECT 1 is
// rolled back; its corrected repeat counts 1 update + 1 delete + 1 insert = 3, which would be 2
// had the first delete stayed.
TEST_F(DatabaseCommandsTest, RepliesAndRevisionsCallByCall) {
  const Call calls[] = {
      {"database_revision", "{}", "ok:1"},
      {"database_select", R"j({"sql":"SELECT count(*) AS n FROM t","params":[]})j",
       R"j(ok:[{"n":0}])j"},
      {"database_execute",
       R"j({"sql":"INSERT INTO t (v, w) VALUES ($1, $2)","params":["a",[1,2,255]]})j",
       R"j(ok:{"rowsAffected":1,"lastInsertId":1,"revision":2})j"},
      {"database_execute", R"j({"sql":"INSERT INTO t (id, v) VALUES ($1, $2)","params":[-9,"b"]})j",
       R"j(ok:{"rowsAffected":1,"lastInsertId":-9,"revision":3})j"},
      {"database_execute", R"j({"sql":"UPDATE t SET w = 1 WHERE id = 99","params":[]})j",
       R"j(ok:{"rowsAffected":0,"lastInsertId":-9,"revision":4})j"},
      {"database_execute", R"j({"sql":"INSERT INTO t (v) VALUES ('a')","params":[]})j",
       "error:UNIQUE constraint failed: t.v"},
      {"database_revision", "{}", "ok:4"},
      {"database_execute_batch", R"j({"statements":[]})j",
       R"j(ok:{"rowsAffected":0,"revision":5})j"},
      {"database_execute_batch",
       R"j({"statements":[{"sql":"UPDATE t SET w = $1 WHERE v = 'a'","params":[1.5]},["DELETE FROM t WHERE v = $1",["b"]],{"params":[],"sql":"SELECT 1","note":"extra"}]})j",
       "error:Execute returned results - did you mean to call query?"},
      {"database_execute_batch",
       R"j({"statements":[{"sql":"UPDATE t SET w = $1 WHERE v = 'a'","params":[1.5]},["DELETE FROM t WHERE v = $1",["b"]],{"params":[],"sql":"INSERT INTO t (v) VALUES ('c')","note":"extra"}]})j",
       R"j(ok:{"rowsAffected":3,"revision":6})j"},
      {"database_select", R"j({"sql":"SELECT v, w, id AS a FROM t ORDER BY id","params":[]})j",
       R"j(ok:[{"a":1,"v":"a","w":1.5},{"a":2,"v":"c","w":null}])j"},
      {"database_select", R"j({"sql":"SELECT x'00ff' AS b, 1e999 AS inf, 'é' AS s","params":[]})j",
       R"j(ok:[{"b":[0,255],"inf":null,"s":"é"}])j"},
      {"database_select", R"j({"sql":"INSERT INTO t (v) VALUES ('d')","params":[]})j",
       "error:attempt to write a readonly database"},
      {"database_select", R"j({"sql":"SELECT count(*) AS n FROM t WHERE v = 'd'","params":[]})j",
       R"j(ok:[{"n":0}])j"},
      {"database_select", R"j({"sql":"SELECT $1 AS p","params":[18446744073709551615]})j",
       R"j(ok:[{"p":18446744073709551616.0}])j"},
      {"database_revision", "{}", "ok:6"},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    EXPECT_EQ(run(c.command, c.args), c.answer);
  }
}

// Four of the refused calls carry a runnable INSERT, so a refusal that came too late would leave a
// row in `t`. The sentences name the argument at fault and are compared whole.
TEST_F(DatabaseCommandsTest, ArgumentsThatDoNotDecodeReachNoWorker) {
  const Call calls[] = {
      {"database_select", R"j({"sql":"SELECT 1"})j",
       "error:invalid args `params` for command `database_select`: command database_select "
       "missing required key params"},
      {"database_select", R"j({"params":[]})j",
       "error:invalid args `sql` for command `database_select`: command database_select missing "
       "required key sql"},
      {"database_execute", R"j({"sql":5,"params":[]})j",
       "error:invalid args `sql` for command `database_execute`: invalid type: integer `5`, "
       "expected a string"},
      {"database_execute", R"j({"sql":"INSERT INTO t (v) VALUES (1)","params":{"a":1}})j",
       "error:invalid args `params` for command `database_execute`: invalid type: map, expected "
       "a sequence"},
      {"database_execute_batch", R"j({"statements":{}})j",
       "error:invalid args `statements` for command `database_execute_batch`: invalid type: map, "
       "expected a sequence"},
      {"database_execute_batch", R"j({"statements":[["INSERT INTO t (v) VALUES (1)",[],1]]})j",
       "error:invalid args `statements` for command `database_execute_batch`: invalid length 3, "
       "expected fewer elements in array"},
      {"database_execute_batch", R"j({"statements":["INSERT INTO t (v) VALUES (1)"]})j",
       "error:invalid args `statements` for command `database_execute_batch`: invalid type: "
       "string \"INSERT INTO t (v) VALUES (1)\", expected struct DatabaseStatement"},
      {"database_execute_batch", R"j({"statements":[{"sql":"INSERT INTO t (v) VALUES (1)"}]})j",
       "error:invalid args `statements` for command `database_execute_batch`: missing field "
       "`params`"},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    EXPECT_EQ(run(c.command, c.args), c.answer);
  }
  // Still the fixture's revision: a write that had succeeded would have made it 2. The count then
  // checks the table itself through the reader.
  EXPECT_EQ(run("database_revision"), "ok:1");
  EXPECT_EQ(run("database_select", R"j({"sql":"SELECT count(*) AS n FROM t","params":[]})j"),
            R"j(ok:[{"n":0}])j");
}

TEST_F(DatabaseCommandsTest, ADamagedKeyFailsEveryCommandButTheRevision) {
  // Close both workers so the next request opens again, now with a damaged key.
  ASSERT_TRUE(request_close(writer(), std::chrono::seconds(10)).value().ok());
  ASSERT_TRUE(request_close(reader(), std::chrono::seconds(10)).value().ok());
  // `store` is the object the workers were started with, so the entry replaced here is the one the
  // next opening reads. The entry is present but unusable, which is a different case from a
  // missing key.
  ASSERT_TRUE(store->set("tarno.databaseKey", std::string(63, 'a')).ok());
  const std::string damaged = std::string("error:") + kDatabaseKeyDamaged;
  EXPECT_EQ(run("database_execute", R"j({"sql":"INSERT INTO t (v) VALUES ('x')","params":[]})j"),
            damaged);
  // An empty batch has nothing to run and succeeds on a working library, yet it fails here: the
  // library has to open before the statements matter.
  EXPECT_EQ(run("database_execute_batch", R"j({"statements":[]})j"), damaged);
  EXPECT_EQ(run("database_select", R"j({"sql":"SELECT 1","params":[]})j"), damaged);
  EXPECT_EQ(run("database_revision"), "ok:2");
}

// ---- the harness program ----

std::vector<nlohmann::json> run_harness(const std::vector<std::string>& requests) {
  // The harness is looked up beside the running test binary, so the working directory doesn't
  // matter, but the build must put both programs in the same directory. `/proc/self/exe` ties this
  // to Linux.
  const fs::path harness = fs::read_symlink("/proc/self/exe").parent_path() / "bridge_harness";
  const fs::path input =
      fs::temp_directory_path() / ("database-harness-" + std::to_string(::getpid()) + ".in");
  {
    // The inner scope closes the stream, and so flushes it, before the shell opens the file.
    // Without it the harness could read a truncated request list.
    std::ofstream out(input);
    for (const auto& r : requests) out << r << "\n";
  }
  std::vector<nlohmann::json> lines;
  // `popen` gives a pipe in one direction, used here for the replies, so the requests have to
  // arrive by redirection from a file.
  const std::string command = harness.string() + " < " + input.string() + " 2>/dev/null";
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::string line;
    // `c` is an int because EOF must stay distinct from every byte value. A newline ends one
    // reply, which is parsed as a JSON document of its own.
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
      if (c != '\n') {
        line += static_cast<char>(c);
        continue;
      }
      lines.push_back(nlohmann::json::parse(line));
      line.clear();
    }
    // `pclose` waits for the harness to end; 0 means a normal exit with code 0. EXPECT rather than
    // ASSERT lets the input file still be removed.
    EXPECT_EQ(::pclose(pipe), 0);
  }
  fs::remove(input);
  return lines;
}

TEST(DatabaseHarness, AnInsertAnswersTheRevisionAboveThePreviousOne) {
  const auto lines = run_harness({
      R"j({"command":"database_execute","args":{"sql":"CREATE TABLE notes (body TEXT)","params":[]}})j",
      R"j({"command":"database_revision"})j",
      R"j({"command":"database_execute","args":{"sql":"INSERT INTO notes VALUES ($1)","params":["hello"]}})j",
      R"j({"command":"database_select","args":{"sql":"SELECT body FROM notes","params":[]}})j",
      R"j({"command":"database_revision"})j",
  });
  ASSERT_EQ(lines.size(), 5u);
  // `lines` is const, and indexing a const JSON object by a missing key is undefined, so this
  // check must precede the `["ok"]` reads below.
  for (const auto& line : lines) ASSERT_TRUE(line.contains("ok")) << line.dump();
  const auto before = lines[1]["ok"].get<std::uint64_t>();
  EXPECT_EQ(before, 1u);
  // `dump` writes the parsed object with sorted keys, hence `lastInsertId` first, where the
  // bridge's own text starts with `rowsAffected`.
  EXPECT_EQ(lines[2]["ok"].dump(), R"j({"lastInsertId":1,"revision":2,"rowsAffected":1})j");
  EXPECT_EQ(lines[2]["ok"]["revision"], before + 1);
  EXPECT_EQ(lines[3]["ok"].dump(), R"j([{"body":"hello"}])j");
  EXPECT_EQ(lines[4]["ok"], before + 1);
}

}  // namespace
}  // namespace tarno
