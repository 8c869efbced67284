// The endpoint's commands against the real database workers: the SQL gate, what reaches the
// workers, the library change after a write, the capture pause and the group key; and when a
// client waiting for a statement counts as gone.
#include "cli_server/cli_commands.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <utility>

#include "cli_server/cli_endpoint.h"
#include "database_test_env.h"
#include "storage/secure_store_access.h"

namespace tarno {
namespace {

using nlohmann::json;

// Runs commands through dispatch_cli_command directly, with no socket in between, against the
// workers of the base fixture. A test starts with table t holding one row, body 'one', and with a
// context whose hooks are empty.
class CliCommandsTest : public testing_support::CommandTest {
 protected:
  void SetUp() override {
    // The base fixture comes first, because the writer and the services used below are inherited
    // from it.
    CommandTest::SetUp();
    send_open(writer());
    // An INTEGER PRIMARY KEY is SQLite's rowid, so the row inserted next gets id 1. The gate test
    // sees that number again as lastInsertId.
    execute("CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, body TEXT)");
    execute("INSERT INTO t (body) VALUES ('one')");
    context = std::make_unique<CliContext>(CliContext{*services, {}});
  }

  // Without args the command gets JSON null. The database commands refuse that with "database
  // arguments are required", while status and db.path answer it normally.
  json run(const std::string& command, json args = nullptr) {
    return dispatch_cli_command(*context, CliRequest{"", command, std::move(args)});
  }
  // The failure text, or "ok" and the data.
  std::string shown(const json& answer) {
    // The dump writes object keys in alphabetical order, so expected texts have to list them that
    // way: "columns" before "rows", "lastInsertId" before "revision".
    if (answer.at("ok").get<bool>()) return "ok " + answer.at("data").dump();
    return answer.at("error").get<std::string>();
  }

  // Built in SetUp rather than with the fixture, since the services it refers to come from the
  // base class's SetUp.
  std::unique_ptr<CliContext> context;
};

// One call and its expected outcome. The cases share one database and run in the order of the
// table, so a case may depend on the writes before it.
struct GateCase {
  const char* command;
  json args;
  std::string expected;  // the failure text, or "ok ..." with the data
};

// The answers show the order of the checks: first the shape of the arguments, then that the text
// is one statement, then its first word against the command, and last the workers' own judgement.
// A leading comment fails as "exactly one SQL statement" and not as a forbidden word, which places
// the second check before the third.
TEST_F(CliCommandsTest, TheSqlGateInItsOrder) {
  // Shared by empty text, a second statement, a leading comment and a semicolon inside a string
  // literal. The last one shows that the gate looks at the characters and does not parse the SQL.
  const std::string one = "CLI database statements must contain exactly one SQL statement";
  // The DELETE that matches no row answers revision 3: the fixture's CREATE and INSERT took 1 and
  // 2, and the refused statements before it took none. Its lastInsertId is still 1, from the
  // fixture's insert. A write added to SetUp, or a successful one added above that case, shifts
  // these numbers.
  const GateCase cases[] = {
      {"database.select", nullptr, "database arguments are required"},
      {"database.select", json{{"params", json::array()}},
       "invalid database arguments: missing field `sql`"},
      {"database.select", json{{"sql", 7}},
       "invalid database arguments: invalid type: `sql` must be a string"},
      {"database.select", json{{"sql", "SELECT 1"}, {"params", 1}},
       "invalid database arguments: invalid type: `params` must be an array"},
      {"database.select", json::array({"SELECT 1", json::array(), 3}),
       "invalid database arguments: invalid length 3, expected an array of one or two elements"},
      {"database.select", json{{"sql", "  select 1 AS n  "}},
       R"(ok {"columns":["n"],"rows":[[1]]})"},
      {"database.select", json{{"sql", "SELECT 1; SELECT 2"}}, one},
      {"database.select", json{{"sql", "SELECT ';'"}}, one},
      {"database.select", json{{"sql", "   "}}, one},
      {"database.execute", json{{"sql", "-- note\nDELETE FROM t"}}, one},
      {"database.execute", json{{"sql", "/* note */ DELETE FROM t"}}, one},
      {"database.execute", json{{"sql", "REPLACE INTO t VALUES (1, 'x')"}},
       "CLI database statement REPLACE is not allowed"},
      {"database.select", json{{"sql", "pragma user_version"}},
       "CLI database statement PRAGMA is not allowed"},
      {"database.select", json{{"sql", "WITH x AS (SELECT 1) SELECT * FROM x"}},
       "CLI database statement WITH is not allowed"},
      {"database.select", json{{"sql", "(SELECT 1)"}},
       "CLI database statement (SELECT is not allowed"},
      {"database.select", json{{"sql", "INSERT INTO t (body) VALUES ('x')"}},
       "CLI database statement INSERT is not allowed"},
      {"database.execute", json{{"sql", "SELECT 1"}},
       "CLI database statement SELECT is not allowed"},
      // The tab ends the first word; the vertical tab does not.
      {"database.execute", json{{"sql", "DELETE\tFROM t WHERE id = 99"}},
       R"(ok {"lastInsertId":1,"revision":3,"rowsAffected":0})"},
      {"database.execute", json{{"sql", "DELETE\vFROM t"}},
       "CLI database statement DELETE\vFROM is not allowed"},
      // Past the gate, the workers' guard still holds.
      {"database.select", json{{"sql", "SELECT sqlcipher_export('main')"}},
       "sqlcipher_export is not allowed on Tarno's library."},
      {"database.select", json{{"sql", "SELECT x FROM missing"}}, "no such table: missing"},
  };
  for (const auto& c : cases) {
    // Many cases share a command, so the arguments are what identifies a failing one.
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(shown(run(c.command, c.args)), c.expected);
  }
  // Nothing refused reached the writer: the one row is still there.
  EXPECT_EQ(shown(run("database.select", json{{"sql", "SELECT body FROM t"}})),
            R"(ok {"columns":["body"],"rows":[["one"]]})");
}

// A request may give its arguments as an object or as an array of the SQL and, optionally, the
// parameters.
TEST_F(CliCommandsTest, TheArrayFormReadsLikeTheObjectForm) {
  // The braces around 41 make the one-element array [41]; a bare 41 would be refused, since params
  // must be an array.
  const json object{{"sql", "SELECT body, $1 + 1 AS n FROM t"}, {"params", {41}}};
  const json array = json::array({"SELECT body, $1 + 1 AS n FROM t", json::array({41})});
  EXPECT_EQ(run("database.select", object), run("database.select", array));
  // Equality alone would also hold for two identical failures, so the data is pinned too. The
  // parameter arrives as a number: 41 + 1 gives 42.
  EXPECT_EQ(shown(run("database.select", array)),
            R"(ok {"columns":["body","n"],"rows":[["one",42]]})");
  // An array of one element leaves out the parameters, which is allowed.
  EXPECT_EQ(shown(run("database.select", json::array({"SELECT count(*) AS n FROM t"}))),
            R"(ok {"columns":["n"],"rows":[[1]]})");
}

TEST_F(CliCommandsTest, EveryExecuteAnnouncesAResetWithItsRevision) {
  // Empties the recorder, so that the count further down covers just the two statements of this
  // test.
  events.take();
  const json changed = run("database.execute",
                           json{{"sql", "INSERT INTO t (body) VALUES ($1)"}, {"params", {"two"}}});
  ASSERT_TRUE(changed.at("ok").get<bool>()) << changed.dump();
  // No row has id 99, so nothing changes. The statement still succeeds, takes the next revision
  // and is announced.
  const json none = run("database.execute", json{{"sql", "UPDATE t SET body = 'x' WHERE id = 99"}});
  ASSERT_TRUE(none.at("ok").get<bool>()) << none.dump();
  EXPECT_EQ(none["data"]["rowsAffected"], 0);
  EXPECT_EQ(none["data"]["revision"].get<std::uint64_t>(),
            changed["data"]["revision"].get<std::uint64_t>() + 1);
  const auto emitted = events.take();
  // Has to stop the test on a mismatch, because the loop indexes both entries.
  ASSERT_EQ(emitted.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const json& answer = i == 0 ? changed : none;
    EXPECT_EQ(emitted[i].target, "*");
    EXPECT_EQ(emitted[i].event, "tarno://library-change");
    // The revision is spliced in from the command's own answer, which ties each event to its
    // statement and also checks that they were sent in order. The comparison is on text, so key
    // order counts.
    EXPECT_EQ(emitted[i].payload, R"({"ids":[],"operation":"reset","origin":"cli","revision":)" +
                                      answer["data"]["revision"].dump() + R"(,"scope":"clips"})");
  }
  // A failed statement changes nothing and announces nothing.
  EXPECT_EQ(shown(run("database.execute", json{{"sql", "INSERT INTO missing VALUES (1)"}})),
            "no such table: missing");
  // The earlier take emptied the recorder, so an event found here could come just from the failed
  // INSERT.
  EXPECT_TRUE(events.take().empty());
}

// Minutes that cannot be used are no error: the pause still begins, and pausedForMinutes is null.
// That holds for a fraction type (15.0), a string, a negative number and 4294967296, which is one
// more than 32 unsigned bits can hold. Zero is accepted and reported as 0.
TEST_F(CliCommandsTest, PauseMinutesOnlyAsAnInteger) {
  const std::pair<json, json> cases[] = {
      {json{{"minutes", 15}}, 15},        {json{{"minutes", 0}}, 0},
      {json{{"minutes", 15.0}}, nullptr}, {json{{"minutes", "15"}}, nullptr},
      {json{{"minutes", -1}}, nullptr},   {json{{"minutes", 4294967296ULL}}, nullptr},
      {json{{"other", 1}}, nullptr},      {nullptr, nullptr},
  };
  for (const auto& [args, minutes] : cases) {
    SCOPED_TRACE(args.dump());
    const json paused = run("capture.pause", args);
    ASSERT_TRUE(paused.at("ok").get<bool>());
    EXPECT_EQ(paused["data"]["paused"], true);
    EXPECT_EQ(paused["data"]["pausedForMinutes"], minutes);
    // The minutes given to resume have no effect on it. Resuming also gives the next case an
    // unpaused start.
    const json resumed = run("capture.resume", json{{"minutes", 5}});
    EXPECT_EQ(resumed["data"]["paused"], false);
  }
}

TEST_F(CliCommandsTest, StatusPathGroupKeyAndNames) {
  const json status = run("status");
  EXPECT_EQ(status["data"]["running"], true);
  EXPECT_EQ(status["data"]["dbPath"], database().string());
  EXPECT_TRUE(status["data"]["capture"].contains("paused"));
  // Status takes no arguments, and extra ones are ignored instead of refused.
  EXPECT_EQ(run("status", json{{"ignored", 1}}), status);
  // The expected path goes through the same JSON dump, so characters that need escaping in a path
  // compare equal.
  EXPECT_EQ(shown(run("db.path")), "ok " + json({{"path", database().string()}}).dump());

  EXPECT_EQ(shown(run("keys.group")), "group key is not available");
  // The stored text has outer spaces and k before a, and the answer has neither. The entry is
  // parsed and returned as a JSON value, not handed on as the stored string.
  ASSERT_TRUE(secure_store_set(*store, kGroupKeyEntry, R"( {"k":"v","a":[1]} )").ok());
  EXPECT_EQ(shown(run("keys.group")), R"(ok {"a":[1],"k":"v"})");
  // An entry that exists but does not parse has its own message, different from the one for a
  // missing entry.
  ASSERT_TRUE(secure_store_set(*store, kGroupKeyEntry, "{not json").ok());
  EXPECT_EQ(shown(run("keys.group")), "stored group key is invalid");

  // Names must match exactly: other capitals or a trailing space make them unknown. strip.toggle
  // is in this list because its hook is still empty here; the same name succeeds below once the
  // hook is set.
  for (const char* name : {"STATUS", "Status", "status ", "", "mcp.message", "mcp.close",
                           "strip.toggle", "database_select"}) {
    EXPECT_EQ(shown(run(name)), "unsupported command") << name;
  }
  int toggles = 0;
  context->hooks.toggle_paste_strip = [&toggles] { ++toggles; };
  // The command has no result of its own, so it succeeds with null data; the counter is what
  // proves that the hook ran once.
  EXPECT_EQ(shown(run("strip.toggle", json::object())), "ok null");
  EXPECT_EQ(toggles, 1);
}

// Chains the parser and the token comparison itself. The line with a wrong token and no command
// must report the missing field, which shows that the shape is judged before the token.
TEST(CliRequestTest, LinesAreReadInTheOrderSizeShapeToken) {
  const std::string token(64, 'a');
  // Same length and different in the last character alone, so a comparison that stopped early
  // would accept it.
  std::string last_changed = token;
  last_changed.back() = 'b';
  struct Case {
    std::string line;
    std::string error;  // the answer's error; empty for a line that reaches the commands
  };
  // Around the right token of 64 characters stand one of 63, one of 65 and one with a changed
  // ending. The first case is the one that gets past both checks, and its command is refused later
  // for its capitals.
  const Case cases[] = {
      {R"({"token":")" + token + R"(","command":"STATUS"})", "unsupported command"},
      {R"({"token":")" + token.substr(1) + R"(","command":"status"})", "unauthorized"},
      {R"({"token":")" + token + R"(a","command":"status"})", "unauthorized"},
      {R"({"token":")" + last_changed + R"(","command":"status"})", "unauthorized"},
      {R"({"token":"wrong"})", "invalid request: missing field `command`"},
      {R"({"command":"status"})", "invalid request: missing field `token`"},
      {R"({"token":")" + token + R"(","command":"a","command":"b"})",
       "invalid request: duplicate field `command`"},
      {R"({"token":1,"command":"status"})",
       "invalid request: invalid type: `token` must be a string"},
      {R"([1])", "invalid request: invalid type: expected a request object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto parsed = parse_cli_request(c.line);
    if (!parsed) {
      // The parser's error comes without the "invalid request: " prefix, so it is added here for
      // the comparison.
      EXPECT_EQ("invalid request: " + parsed.error(), c.error);
    } else if (!cli_tokens_equal(parsed.value().token, token)) {
      EXPECT_EQ("unauthorized", c.error);
    } else {
      EXPECT_EQ(parsed.value().command, "STATUS");
      EXPECT_EQ(c.error, "unsupported command");
    }
  }
  EXPECT_TRUE(parse_cli_request("not json").error().starts_with("parse error at line 1"));
  // The request object counts as a level as well: 129 arrays inside it make 130 levels and are
  // refused, while the 127 arrays further down make 128 and pass.
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_EQ(parse_cli_request(R"({"token":"t","command":"c","args":)" + deep + "}").error(),
            "recursion limit exceeded");
  // The same brackets inside a string are plain characters and add no depth.
  EXPECT_TRUE(parse_cli_request(R"({"token":"t","command":"c","args":")" + deep + "\"}").ok());
  EXPECT_TRUE(parse_cli_request(R"({"token":"t","command":"c","args":)" + std::string(127, '[') +
                                std::string(127, ']') + "}")
                  .ok());
  // With false, just the end is trimmed and the leading space stays; with true, as in the next
  // line, both ends are. The no-break space, the ideographic space and the line separator count as
  // space here.
  EXPECT_EQ(trim_unicode_space(" a \r\n\u00a0\u3000", false), " a");
  EXPECT_EQ(trim_unicode_space("\u2028 a\t", true), "a");
}

TEST(CliEndpointFileTest, TheFileText) {
  // Pins the text byte for byte: the order of the fields, the indent of two spaces and no line
  // break at the end.
  EXPECT_EQ(cli_endpoint_file_text(4242, "ab"),
            "{\n  \"protocol\": 1,\n  \"host\": \"127.0.0.1\",\n  \"port\": 4242,\n  \"token\": "
            "\"ab\"\n}");
  const std::string token = generate_cli_token();
  // 64 lowercase hex digits, the same length as the token in the request test.
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(token, generate_cli_token());
}

// A loopback connection as the endpoint sees it, and the client's end of it.
struct LoopbackPair {
  // -1 means already closed, which is how the destructor knows to leave it alone.
  int client = -1;
  int served = -1;

  // Makes both ends on one thread. That works because the kernel completes the connection into the
  // listener's backlog, so connect returns before accept4 is called.
  LoopbackPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so bind picks a free one. getsockname then writes
    // the real port back into the same variable, and connect uses it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    served = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
  }
  ~LoopbackPair() {
    if (client >= 0) ::close(client);
    ::close(served);
  }
  // Sets the member to -1 while closing, so the destructor does not close the same number a second
  // time, when it might belong to another descriptor.
  void close_client() { ::close(std::exchange(client, -1)); }
};

// Waits until what the client did has reached the endpoint's side: bytes, its end of stream or a
// reset.
void reached(int served) {
  // A reset needs no flag of its own, since poll reports errors and hang-ups unasked. Without this
  // wait, cli_peer_gone could look before the client's action has arrived.
  pollfd watched{served, POLLIN | POLLRDHUP, 0};
  EXPECT_EQ(::poll(&watched, 1, 30'000), 1);
}

TEST(CliPeerTest, OnlyAClientThatClosedOrResetItsSocketHasGone) {
  struct Case {
    const char* what;
    // Null for the client that does nothing. The loop then skips reached(), which would otherwise
    // wait its full 30 seconds and fail.
    std::function<void(LoopbackPair&)> client_does;
    bool gone;
  };
  // A shutdown of the sending side and a plain close both end the client's stream, yet just the
  // close counts as gone. The end of the stream alone therefore cannot decide; a client may finish
  // sending and still wait for its answer.
  const Case cases[] = {
      {"waits for the answer", nullptr, false},
      {"sends more after its line", [](LoopbackPair& p) { (void)::send(p.client, "x\n", 2, 0); },
       false},
      {"ends its line by shutting down its sending side",
       [](LoopbackPair& p) { ::shutdown(p.client, SHUT_WR); }, false},
      {"closes its socket", [](LoopbackPair& p) { p.close_client(); }, true},
      {"shuts down its sending side, then closes",
       [](LoopbackPair& p) {
         ::shutdown(p.client, SHUT_WR);
         p.close_client();
       },
       true},
      {"resets the connection",
       [](LoopbackPair& p) {
         // Lingering switched on with a time of zero makes close send a reset instead of an
         // orderly end.
         const linger abort{1, 0};
         ::setsockopt(p.client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
         p.close_client();
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh connection per case, since most actions leave the socket unusable for the next one.
    LoopbackPair pair;
    if (c.client_does) {
      c.client_does(pair);
      reached(pair.served);
    }
    EXPECT_EQ(cli_peer_gone(pair.served), c.gone);
  }
}

}  // namespace
}  // namespace tarno
