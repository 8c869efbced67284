// Statements that would never end on the database workers: each request's budget stops them, a
// requester that stops waiting stops its own, and the end of the process stops every one, while
// the worker serves the next request and nothing of a stopped write stays.
#include "storage/statement_limits.h"

#include <atomic>
#include <functional>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "database_test_env.h"

namespace tarno {
namespace {

using namespace std::chrono_literals;

// Counts for ever; only an interruption ends it.
constexpr const char* kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
// The row id to look up is counted first, so it never ends even on an empty table.
const std::string kEndlessDelete = std::string("DELETE FROM t WHERE rowid = (") + kEndless + ")";

constexpr auto kShort = 300ms;
constexpr auto kForAnHour = std::chrono::milliseconds(std::chrono::hours(1));

template <typename T>
std::string failure(const Outcome<T>& answer) {
  return answer ? "(succeeded)" : answer.error();
}

class StatementLimitsTest : public testing_support::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    execute("CREATE TABLE t (v INTEGER)");
    execute("INSERT INTO t VALUES (1)");
  }

  std::int64_t rows_in_t() {
    const auto rows = select("SELECT count(*) AS n FROM t");
    return rows.empty() ? -1 : rows.at(0)["n"].get<std::int64_t>();
  }

  // A request the fixture's helpers cannot send: any kind, with limits of its own.
  template <typename T, typename Request>
  std::string failure_of(const RequestSender& worker, Request request, ReplyReceiver<T> receiver) {
    if (!worker.send(std::move(request))) return "(not sent)";
    return failure(receiver.wait());
  }
};

struct OverBudget {
  const char* what;
  std::function<std::string(StatementLimits)> run;  // the failure text
};

TEST_F(StatementLimitsTest, AStatementOverItsBudgetStopsAndItsWorkerServesTheNext) {
  const std::vector<OverBudget> cases = {
      {"rows for the endpoint, on the reader",
       [this](StatementLimits limits) {
         auto [sender, receiver] = reply_channel<QueryRows>();
         return failure_of(reader(),
                           QueryRowsRequest{kEndless, {}, std::move(sender), std::move(limits)},
                           std::move(receiver));
       }},
      {"row objects for a page, on the reader",
       [this](StatementLimits limits) {
         auto [sender, receiver] = reply_channel<std::vector<Json>>();
         return failure_of(reader(),
                           QueryObjectsRequest{kEndless, {}, std::move(sender), std::move(limits)},
                           std::move(receiver));
       }},
      {"one write",
       [this](StatementLimits limits) {
         auto [sender, receiver] = reply_channel<ExecuteReply>();
         return failure_of(writer(),
                           ExecuteRequest{kEndlessDelete, {}, std::move(sender), std::move(limits)},
                           std::move(receiver));
       }},
      {"a batch whose second statement never ends",
       [this](StatementLimits limits) {
         auto [sender, receiver] = reply_channel<ExecuteBatchReply>();
         std::vector<DatabaseStatement> batch{{"INSERT INTO t VALUES (2)", {}},
                                              {kEndlessDelete, {}}};
         return failure_of(
             writer(), ExecuteBatchRequest{std::move(batch), std::move(sender), std::move(limits)},
             std::move(receiver));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t before = revision();
    EXPECT_EQ(c.run(StatementLimits{kShort}), statement_over_budget(kShort));
    // Nothing of the stopped write stays, and it counts as no write.
    EXPECT_EQ(revision(), before);
    EXPECT_EQ(rows_in_t(), 1);
    // Both workers go on: the connection is left in no transaction.
    execute("UPDATE t SET v = 1");
    EXPECT_EQ(revision(), before + 1);
  }
}

TEST_F(StatementLimitsTest, TheSentenceNamesTheBudget) {
  EXPECT_EQ(statement_over_budget(2s),
            "The statement ran longer than its limit of 2 s and was stopped.");
  EXPECT_EQ(statement_over_budget(300ms),
            "The statement ran longer than its limit of 300 ms and was stopped.");
}

TEST_F(StatementLimitsTest, ARequesterThatStopsWaitingStopsItsStatement) {
  // An hour of budget: only the requester going away can end these.
  std::atomic<bool> gone{false};
  const RequestBounds bounds{kForAnHour, [&gone] { return gone.load(); }};
  auto read = std::async(std::launch::async,
                         [&] { return request_query_rows(reader(), kEndless, {}, bounds); });
  auto write = std::async(std::launch::async,
                          [&] { return request_execute(writer(), kEndlessDelete, {}, bounds); });
  gone = true;
  EXPECT_EQ(failure(read.get()), kStatementCallerGone);
  EXPECT_EQ(failure(write.get()), kStatementCallerGone);
  // Both workers are free again.
  EXPECT_EQ(rows_in_t(), 1);
  execute("UPDATE t SET v = 1");
}

TEST_F(StatementLimitsTest, AWriteWhoseRequesterGaveUpBeforeItStartedIsNeverMade) {
  const std::uint64_t before = revision();
  // Sent first, it holds the writer until its requester gives up.
  auto first_gone = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = reply_channel<ExecuteReply>();
  ASSERT_TRUE(writer().send(ExecuteRequest{
      kEndlessDelete, {}, std::move(sender), StatementLimits{kForAnHour, first_gone}}));
  // Queued behind it; its requester gives up at its first look.
  EXPECT_EQ(failure(request_execute(writer(), "INSERT INTO t VALUES (2)", {},
                                    {kForAnHour, [] { return true; }})),
            kStatementCallerGone);
  first_gone->store(true);
  EXPECT_EQ(failure(receiver.wait()), kStatementCallerGone);
  EXPECT_EQ(rows_in_t(), 1);
  EXPECT_EQ(revision(), before);
}

TEST_F(StatementLimitsTest, TheEndOfTheProcessStopsEveryStatementAndTheLibraryCloses) {
  const RequestBounds long_budget{kForAnHour, {}};
  auto running = std::async(
      std::launch::async, [&] { return request_query_rows(reader(), kEndless, {}, long_budget); });
  stop_database_statements(*workers, 0ms);
  EXPECT_EQ(failure(running.get()), kStatementStoppedAtExit);
  // One sent afterwards is stopped too, also the native commands' reading work.
  EXPECT_EQ(failure(request_execute(writer(), kEndlessDelete, {}, long_budget)),
            kStatementStoppedAtExit);
  const auto work =
      request_read<std::int64_t>(reader(), [](Connection& c) { return c.query_int64(kEndless); });
  EXPECT_EQ(failure(work), kStatementStoppedAtExit);
  for (const RequestSender& worker : {writer(), reader()}) {
    const auto closed = request_close(worker, 30s);
    ASSERT_TRUE(closed.has_value());
    EXPECT_TRUE(closed->ok());
  }
}

}  // namespace
}  // namespace tarno
