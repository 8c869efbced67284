// The writer and reader threads: the revision counter and the tray refresh per request kind
// (writing work included, whose half-done transaction is rolled back),
// closing and reopening, a failed opening, what the reader refuses, the thread names the kernel
// shows, a select that does not wait behind a long write, a large batch that a dying process
// leaves whole or not at all, and the memory a burst of work held, handed back once both are quiet.
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "database_test_env.h"
#include "storage/database_key.h"
#include "storage/memory_return.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Phase = DatabaseOpenState::Phase;

class WorkersTest : public testing_support::DatabaseTest {
 protected:
  std::int64_t count_rows(const std::string& table) {
    const auto rows = select("SELECT count(*) AS n FROM " + table);
    return rows.empty() ? -1 : rows.at(0)["n"].get<std::int64_t>();
  }
};

TEST_F(WorkersTest, TheRevisionStartsAtZeroAtEveryStart) {
  EXPECT_EQ(revision(), 0u);
  execute("CREATE TABLE t (v)");
  execute("INSERT INTO t VALUES (1)");
  EXPECT_EQ(revision(), 2u);
  stop_workers();
  start_workers();
  EXPECT_EQ(revision(), 0u);
  send_open(writer());  // as the setup step does; the reader waits for it
  EXPECT_EQ(count_rows("t"), 1);
  EXPECT_EQ(revision(), 0u);
}

struct Step {
  const char* what;
  std::function<bool(const RequestSender& writer)> run;  // whether the request succeeded
  bool succeeds;
  int revision_moves;
  int tray_refreshes;
};

std::vector<DatabaseStatement> statements(std::initializer_list<const char*> sqls) {
  std::vector<DatabaseStatement> out;
  for (const char* sql : sqls) out.push_back({sql, {}});
  return out;
}

TEST_F(WorkersTest, EachRequestKindMovesTheRevisionAndRefreshesTheTrayAsItShould) {
  execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT UNIQUE)");
  const Step steps[] = {
      {"an insert that changes a row",
       [](const auto& w) { return request_execute(w, "INSERT INTO t (v) VALUES ('a')", {}).ok(); },
       true, 1, 1},
      {"an update that matches nothing",
       [](const auto& w) {
         return request_execute(w, "UPDATE t SET v = 'b' WHERE id = 99", {}).ok();
       },
       true, 1, 0},
      {"a failing write",
       [](const auto& w) { return request_execute(w, "INSERT INTO t (v) VALUES ('a')", {}).ok(); },
       false, 0, 0},
      {"an empty batch", [](const auto& w) { return request_execute_batch(w, {}).ok(); }, true, 1,
       0},
      {"a failing batch",
       [](const auto& w) {
         return request_execute_batch(w, statements({"INSERT INTO t (v) VALUES ('c')",
                                                     "INSERT INTO t (v) VALUES ('a')"}))
             .ok();
       },
       false, 0, 1},
      {"a batch that changes nothing",
       [](const auto& w) {
         return request_execute_batch(w, statements({"DELETE FROM t WHERE id = 99"})).ok();
       },
       true, 1, 1},
      {"a query on the writer",
       [](const auto& w) { return request_query_objects(w, "SELECT * FROM t", {}).ok(); }, true, 0,
       0},
      {"rows on the writer",
       [](const auto& w) { return request_query_rows(w, "SELECT * FROM t", {}).ok(); }, true, 0, 0},
      {"writing work that fails inside its transaction",
       [](const auto& w) {
         return request_write<Done>(
                    w,
                    [](Connection& c) -> Status {
                      if (auto begun = c.exec("BEGIN; INSERT INTO t (v) VALUES ('d')"); !begun)
                        return begun;
                      return fail("given up half-way");
                    })
             .ok();
       },
       false, 1, 0},
      {"writing work that throws inside its transaction",
       [](const auto& w) {
         return request_write<Done>(w,
                                    [](Connection& c) -> Status {
                                      (void)c.exec("BEGIN; INSERT INTO t (v) VALUES ('e')");
                                      throw std::runtime_error("thrown half-way");
                                    })
             .ok();
       },
       false, 1, 0},
      {"an open", [](const auto& w) { return request_open(w).ok(); }, true, 0, 0},
      {"a revision", [](const auto& w) { return request_revision(w).ok(); }, true, 0, 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const std::uint64_t before = revision();
    const int refreshed = tray_refreshes.load();
    EXPECT_EQ(step.run(writer()), step.succeeds);
    // The revision request is served after the refresh the write asked for.
    EXPECT_EQ(revision(), before + step.revision_moves);
    EXPECT_EQ(tray_refreshes.load() - refreshed, step.tray_refreshes);
  }
  EXPECT_EQ(count_rows("t"), 1);
}

TEST_F(WorkersTest, ACloseCountsEvenWithoutAConnectionAndPublishesClosed) {
  EXPECT_EQ(workers->open_state->current().phase, Phase::Pending);
  const auto closed = request_close(writer(), 10s);
  ASSERT_TRUE(closed.has_value());
  EXPECT_TRUE(closed->ok());
  EXPECT_EQ(workers->open_state->current().phase, Phase::Closed);
  EXPECT_EQ(revision(), 1u);
  EXPECT_FALSE(fs::exists(database())) << "neither a close nor a revision opens the library";
}

TEST_F(WorkersTest, AfterBothCloseReadsAnswerClosedUntilTheWriterHasReopened) {
  execute("CREATE TABLE t (v)");
  EXPECT_EQ(count_rows("t"), 0);
  EXPECT_EQ(workers->open_state->current().phase, Phase::Ready);
  ASSERT_TRUE(request_close(writer(), 10s).value().ok());
  ASSERT_TRUE(request_close(reader(), 10s).value().ok());

  for (int i = 0; i < 2; ++i) {
    auto rows = request_query_objects(reader(), "SELECT * FROM t", {});
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error(), "Tarno's database is closed.");
    auto listed = request_query_rows(reader(), "SELECT * FROM t", {});
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error(), "Tarno's database is closed.");
  }
  EXPECT_EQ(revision(), 2u);  // the create and the close
  EXPECT_EQ(workers->open_state->current().phase, Phase::Closed);

  execute("INSERT INTO t VALUES (1)");
  EXPECT_EQ(workers->open_state->current().phase, Phase::Ready);
  EXPECT_EQ(count_rows("t"), 1);

  // A read sent the moment a reopening write has answered finds the library open.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(request_close(writer(), 10s).value().ok());
    ASSERT_TRUE(request_close(reader(), 10s).value().ok());
    execute("INSERT INTO t VALUES (1)");
    ASSERT_EQ(count_rows("t"), i + 2);
  }
}

TEST_F(WorkersTest, AReadBeforeTheOpeningWaitsForIt) {
  auto early = std::async(std::launch::async, [this] {
    return request_query_objects(reader(), "SELECT 1 AS one", {});
  });
  EXPECT_EQ(early.wait_for(300ms), std::future_status::timeout);
  send_open(writer());
  auto rows = early.get();
  ASSERT_TRUE(rows.ok()) << rows.error();
  EXPECT_EQ(rows->at(0).dump(), R"({"one":1})");
  EXPECT_EQ(revision(), 0u);
}

TEST_F(WorkersTest, AFailedOpeningFailsItsRequestAndEveryWaitingRead) {
  ASSERT_TRUE(store->set("tarno.databaseKey", "not a key").ok());
  auto waiting = std::async(std::launch::async,
                            [this] { return request_query_objects(reader(), "SELECT 1", {}); });
  std::this_thread::sleep_for(100ms);
  auto executed = request_execute(writer(), "CREATE TABLE t (v)", {});
  ASSERT_FALSE(executed.ok());
  EXPECT_EQ(executed.error(), kDatabaseKeyDamaged);
  auto read = waiting.get();
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), kDatabaseKeyDamaged);
  EXPECT_EQ(workers->open_state->current().error, kDatabaseKeyDamaged);
  EXPECT_EQ(revision(), 0u);
  EXPECT_EQ(store->peek("tarno.databaseKey"), "not a key") << "a damaged key stays in place";

  // The next writer request tries again.
  ASSERT_TRUE(store->set("tarno.databaseKey", std::string(64, 'A')).ok());
  execute("CREATE TABLE t (v)");
  EXPECT_EQ(count_rows("t"), 0);
}

TEST_F(WorkersTest, TheReaderWritesNothingAndDropsWhatItDoesNotServe) {
  execute("CREATE TABLE t (v)");
  auto written = request_query_objects(reader(), "INSERT INTO t VALUES (1)", {});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "attempt to write a readonly database");

  auto executed = request_execute(reader(), "INSERT INTO t VALUES (2)", {});
  ASSERT_FALSE(executed.ok());
  EXPECT_EQ(executed.error(), "Tarno's database worker stopped unexpectedly");
  auto batch = request_execute_batch(reader(), {{"INSERT INTO t VALUES (3)", {}}});
  ASSERT_FALSE(batch.ok());
  EXPECT_EQ(batch.error(), worker_stopped_error());
  auto work = request_write<Done>(reader(), [](Connection&) -> Status { return done(); });
  EXPECT_EQ(work.error(), worker_stopped_error());
  auto counter = request_revision(reader());
  ASSERT_FALSE(counter.ok());
  EXPECT_EQ(counter.error(), worker_stopped_error());
  EXPECT_EQ(request_open(reader()).error(), worker_stopped_error());

  EXPECT_EQ(count_rows("t"), 0);
  EXPECT_EQ(revision(), 1u);
}

TEST_F(WorkersTest, ARequestIsCarriedOutAfterItsRequesterStoppedWaiting) {
  execute("CREATE TABLE t (v)");
  {
    auto [sender, receiver] = reply_channel<ExecuteReply>();
    ASSERT_TRUE(writer().send(ExecuteRequest{"INSERT INTO t VALUES (1)", {}, std::move(sender)}));
  }  // the receiver is gone before the worker answers
  EXPECT_EQ(revision(), 2u);
  EXPECT_EQ(count_rows("t"), 1);
}

TEST_F(WorkersTest, WhenEverySenderIsGoneTheWriterEndsAndSaysSo) {
  execute("CREATE TABLE t (v)");
  const auto state = workers->open_state;
  stop_workers();
  EXPECT_EQ(state->current().phase, Phase::Failed);
  EXPECT_EQ(state->current().error, "Tarno's database worker stopped unexpectedly");
}

// The process's threads as the kernel lists them: task id and name.
std::map<std::string, std::string> kernel_threads() {
  std::map<std::string, std::string> threads;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    threads[task.path().filename().string()] = name;
  }
  return threads;
}

TEST_F(WorkersTest, TheKernelShowsBothThreadsByName) {
  const auto before = kernel_threads();
  stop_workers();
  start_workers();
  // Each thread names itself first thing; one answered request each proves it ran.
  EXPECT_EQ(revision(), 0u);
  ASSERT_TRUE(request_close(reader(), 10s).value().ok());
  std::multiset<std::string> started;
  for (const auto& [task, name] : kernel_threads()) {
    if (!before.count(task)) started.insert(name);
  }
  // Thread names are cut to 15 bytes, so the reader's full name shows as its first 15.
  EXPECT_EQ(started, (std::multiset<std::string>{"tarno-database", "tarno-database-"}));
}

// The system call the named thread of this process is in now; none when the kernel cannot tell.
std::optional<long> system_call_of(const std::string& thread_name) {
  for (const auto& [task, name] : kernel_threads()) {
    if (name != thread_name) continue;
    std::ifstream file("/proc/self/task/" + task + "/syscall");
    long number = -1;
    if (file >> number) return number;
  }
  return std::nullopt;
}

TEST_F(WorkersTest, ASelectAnswersWhileAWriteWaitsForTheLock) {
  execute("CREATE TABLE t (v)");
  execute("INSERT INTO t VALUES (1)");
  EXPECT_EQ(count_rows("t"), 1);
  if (!system_call_of(kWriterThreadName)) GTEST_SKIP() << "the kernel does not show system calls";

  // Another connection holds the write lock, so the writer's next insert waits in the engine.
  Connection holder = open_library_directly();
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE").ok());
  auto write = std::async(std::launch::async, [this] {
    return request_execute(writer(), "INSERT INTO t VALUES (2)", {});
  });
  // The engine's busy handler sleeps between its tries; an idle writer waits on its queue instead.
  const auto retrying = [] {
    const auto call = system_call_of(kWriterThreadName);
    return call == SYS_nanosleep || call == SYS_clock_nanosleep;
  };
  // One sample decides: between two of its sleeps the handler is briefly awake.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  bool waiting = false;
  while (!(waiting = retrying()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(waiting) << "the writer never started waiting for the lock";

  auto rows = request_query_objects(reader(), "SELECT count(*) AS n FROM t", {});
  ASSERT_TRUE(rows.ok()) << rows.error();
  EXPECT_EQ(rows->at(0)["n"], 1);
  EXPECT_EQ(write.wait_for(0ms), std::future_status::timeout)
      << "the select answered only after the write";

  ASSERT_TRUE(holder.exec("COMMIT").ok());
  auto written = write.get();
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written->revision, 3u);
  EXPECT_EQ(count_rows("t"), 2);
}

TEST_F(WorkersTest, ABatchOfTenThousandInsertsIsWholeOrAbsentAfterTheProcessDies) {
  constexpr int kRows = 10000;
  execute("CREATE TABLE bulk (id INTEGER PRIMARY KEY, body TEXT)");
  stop_workers();
  const fs::path wal = database().string() + "-wal";
  // Kill points: as soon as the child has the library open, once the batch has spilled growing
  // amounts of uncommitted pages into the write-ahead log, and never (the batch completes).
  const std::uintmax_t kill_at_wal_bytes[] = {1, 512 * 1024, 2 * 1024 * 1024, 4 * 1024 * 1024,
                                              std::numeric_limits<std::uintmax_t>::max()};
  std::vector<std::string> seen;
  for (const auto threshold : kill_at_wal_bytes) {
    SCOPED_TRACE(threshold);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto started = start_database_workers(store);
      if (!started) ::_exit(2);
      std::vector<DatabaseStatement> batch;
      batch.reserve(kRows);
      for (int i = 0; i < kRows; ++i) {
        batch.push_back({"INSERT INTO bulk (id, body) VALUES ($1, $2)",
                         {i, std::string(400, static_cast<char>('a' + i % 26))}});
      }
      auto done = request_execute_batch(write_worker_sender(*started.value()), std::move(batch));
      ::_exit(done ? 0 : 1);
    }
    int status = 0;
    bool exited = false;
    std::uintmax_t wal_bytes = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(child, &status, WNOHANG) == child) {
        exited = true;
        break;
      }
      std::error_code ec;
      wal_bytes = fs::file_size(wal, ec);
      if (!ec && wal_bytes >= threshold) break;
      std::this_thread::sleep_for(100us);
    }
    if (!exited) {
      ::kill(child, SIGKILL);
      ASSERT_EQ(::waitpid(child, &status, 0), child);
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    start_workers();
    send_open(writer());
    const std::int64_t rows = count_rows("bulk");
    EXPECT_TRUE(rows == 0 || rows == kRows) << rows << " rows after the child died";
    seen.push_back((exited ? std::string("finished")
                           : "killed at " + std::to_string(wal_bytes) + " log bytes") +
                   ": " + std::to_string(rows));
    if (exited) {
      EXPECT_EQ(rows, kRows);
    }
    const auto check = select("PRAGMA integrity_check");
    ASSERT_FALSE(check.empty());
    EXPECT_EQ(check.at(0)["integrity_check"], "ok");
    execute("DELETE FROM bulk");
    stop_workers();
  }
  for (const auto& outcome : seen) std::cout << "[          ] " << outcome << " rows\n";
}

// The resident memory of this process, in bytes.
std::int64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0;
  std::int64_t resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers bring their own allocator, which keeps freed memory whatever glibc is told.
constexpr bool kGlibcAllocator = false;
#else
constexpr bool kGlibcAllocator = true;
#endif

TEST_F(WorkersTest, AfterABurstOfWorkTheQuietWorkersEmptyTheirCachesAndHandTheMemoryBack) {
  constexpr std::int64_t kMiB = 1 << 20;
  // About 24 MiB of rows: the writer's cache keeps the pages it wrote, the reader's those it read.
  execute("CREATE TABLE t (v TEXT)");
  execute(
      "INSERT INTO t WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
      "6000) SELECT hex(randomblob(2000)) FROM n");
  const auto returns_before = freed_memory_returns();
  EXPECT_EQ(select("SELECT sum(length(v)) AS n FROM t").at(0)["n"], 6000 * 4000);
  const std::int64_t engine_after_burst = ::sqlite3_memory_used();
  const std::int64_t resident_after_burst = resident_bytes();
  ASSERT_GT(engine_after_burst, 40 * kMiB) << "the caches did not hold the pages";

  const auto deadline = std::chrono::steady_clock::now() + 60s;
  const auto handed_back = [&] {
    return !kGlibcAllocator || freed_memory_returns() > returns_before;
  };
  while ((!handed_back() || ::sqlite3_memory_used() > 8 * kMiB) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_LT(::sqlite3_memory_used(), 8 * kMiB) << "a quiet worker kept its cache";
  if (kGlibcAllocator) {
    EXPECT_GT(freed_memory_returns(), returns_before) << "no memory was handed back";
    EXPECT_LT(resident_bytes(), resident_after_burst - 24 * kMiB)
        << "the freed caches stayed with the process";
  }

  // Both read and write again, from the file, with the same answers.
  EXPECT_EQ(count_rows("t"), 6000);
  execute("DELETE FROM t WHERE rowid > 10");
  EXPECT_EQ(count_rows("t"), 10);
}

}  // namespace
}  // namespace tarno
