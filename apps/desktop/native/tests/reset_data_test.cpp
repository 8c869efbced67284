// The data reset: what it removes, what it leaves when a worker is busy, that no write can bring
// the library back under the removed key afterwards, and that the next start begins anew.
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "database_test_env.h"
#include "storage/data_reset.h"
#include "storage/paths.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::SecureOp;

// Every entry the reset removes, with the numbered retired-key continuations 1 to 3.
const char* const kEntries[] = {
    "tarno.identity",           "tarno.groupKey",           "tarno.retiredGroupKeys",
    "tarno.groupKeyTransition", "tarno.keys.initialized",   "keys.group",
    "tarno.googleDrive.tokens", "tarno.retiredGroupKeys.1", "tarno.retiredGroupKeys.2",
    "tarno.retiredGroupKeys.3",
};

// Gives each test a real encrypted library with one row, the secure store entries, and an older
// library in its own folder. Tests then either reset it completely or check that a refused reset
// left it whole.
class ResetTest : public testing_support::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // These two writes create the library and its key, and count as the first two revisions.
    execute("CREATE TABLE notes (body TEXT)");
    execute("INSERT INTO notes VALUES ('kept')");
    EXPECT_EQ(select("SELECT count(*) AS n FROM notes").at(0)["n"], 1);
    for (const char* entry : kEntries) ASSERT_TRUE(store->set(entry, "value").ok());
    fs::create_directories(data_dir() / "blobs");
    std::ofstream(data_dir() / "blobs" / std::string(64, 'b')) << "blob";
    std::ofstream(data_dir() / "cli.json") << "{}";
    fs::create_directories(older_database().parent_path());
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::ofstream(older_database().string() + suffix) << "older";
    }
    // A neighbour of the older library that does not belong to it, so a reset that removed the
    // whole folder would be noticed.
    std::ofstream(older_database().parent_path() / "capture-pause.json") << "{}";
    key_before = store->peek("tarno.databaseKey").value_or("");
    // A missing key would have become an empty text, so this stops the test before it compares
    // against nothing.
    ASSERT_EQ(key_before.size(), 64u);
  }

  // Used after a refused reset. The key is compared by value, because a newly made key would also
  // exist but could not open the library that is still there.
  void expect_everything_in_place() {
    EXPECT_TRUE(fs::exists(database()));
    EXPECT_TRUE(fs::exists(data_dir() / "blobs" / std::string(64, 'b')));
    for (const char* suffix : {"", "-wal", "-shm"}) {
      EXPECT_TRUE(fs::exists(older_database().string() + suffix)) << suffix;
    }
    for (const char* entry : kEntries) EXPECT_TRUE(store->peek(entry).has_value()) << entry;
    EXPECT_EQ(store->peek("tarno.databaseKey"), key_before);
  }

  std::string key_before;
};

TEST_F(ResetTest, RemovesTheDataFolderTheOlderLibraryAndEveryEntry) {
  EXPECT_EQ(shown(call_json("factory_reset")), "ok:null");

  EXPECT_FALSE(fs::exists(data_dir()));
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_FALSE(fs::exists(older_database().string() + suffix)) << suffix;
  }
  // In the older folder only the library and its two companion files go.
  EXPECT_TRUE(fs::exists(older_database().parent_path() / "capture-pause.json"))
      << "the rest of the application data folder stays";
  // Zero also covers the database key and its marker, which the library made itself and kEntries
  // does not list.
  EXPECT_EQ(store->size(), 0u);
  EXPECT_EQ(workers->open_state->current().phase, DatabaseOpenState::Phase::Closed);
}

// The workers keep running after a reset, so late requests still reach them and must be refused.
// Opening the library on demand here would create a new file and a new key. The revision ends at
// 3: two writes in SetUp and one for the reset's close.
TEST_F(ResetTest, AfterTheResetNoRequestBringsTheLibraryBack) {
  ASSERT_TRUE(factory_reset(*workers, *store).ok());
  const std::string closed = "error:Tarno's database is closed.";
  EXPECT_EQ(shown(call_json("database_execute",
                            R"j({"sql":"INSERT INTO notes VALUES ('late')","params":[]})j")),
            closed);
  EXPECT_EQ(
      shown(call_json("database_execute_batch", R"j({"statements":[["CREATE TABLE x (a)",[]]]})j")),
      closed);
  EXPECT_EQ(shown(call_json("database_select", R"({"sql":"SELECT 1","params":[]})")), closed);
  EXPECT_EQ(request_open(writer()).error(), kDatabaseClosed);
  // This request returns no result to check, so the missing file and key below show that it opened
  // nothing.
  send_open(writer());
  EXPECT_EQ(request_query_rows(writer(), "SELECT 1", {}).error(), kDatabaseClosed);
  // The revision still answers: the reset's close counted, the refused writes did not.
  EXPECT_EQ(shown(call_json("database_revision")), "ok:3");
  EXPECT_FALSE(fs::exists(database()));
  EXPECT_FALSE(store->peek("tarno.databaseKey").has_value()) << "no new key was made";

  // A second reset on the closed workers succeeds too.
  EXPECT_TRUE(factory_reset(*workers, *store).ok());
}

// The writer takes requests in order: the held write, the reset's close, then the late write. Once
// the lock is released the first succeeds, the second closes the library, and the third finds it
// closed.
TEST_F(ResetTest, AWriteSentDuringTheResetDoesNotRecreateTheLibrary) {
  // The writer is held inside a write, so the reset's close and a later write queue behind it.
  Connection holder = open_library_directly();
  // Takes SQLite's write lock on a separate connection, so the writer's next INSERT has to wait.
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE").ok());
  auto held = std::async(std::launch::async, [this] {
    return request_execute(writer(), "INSERT INTO notes VALUES ('held')", {});
  });
  // This pause and the two after it give each request time to reach the writer before the next is
  // sent. The test depends on that order.
  std::this_thread::sleep_for(100ms);
  auto reset = std::async(std::launch::async, [this] { return factory_reset(*workers, *store); });
  std::this_thread::sleep_for(100ms);
  auto late = std::async(std::launch::async, [this] {
    return request_execute(writer(), "INSERT INTO notes VALUES ('late')", {});
  });
  std::this_thread::sleep_for(100ms);
  // Releases the lock, and the queued requests run one after another.
  ASSERT_TRUE(holder.exec("COMMIT").ok());

  EXPECT_TRUE(held.get().ok());
  const auto reset_done = reset.get();
  EXPECT_TRUE(reset_done.ok()) << reset_done.error();
  const auto late_done = late.get();
  ASSERT_FALSE(late_done.ok());
  EXPECT_EQ(late_done.error(), kDatabaseClosed);
  EXPECT_FALSE(fs::exists(database()));
  EXPECT_FALSE(fs::exists(data_dir()));
}

// The holder keeps the lock for the whole reset, so the close cannot finish within the time
// allowed. Removal may begin only after the workers have closed, so a timeout has to leave
// everything in place.
TEST_F(ResetTest, ABusyWriterMeansNothingIsRemovedAndTheLibraryStaysUsable) {
  Connection holder = open_library_directly();
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE").ok());
  auto held = std::async(std::launch::async, [this] {
    return request_execute(writer(), "INSERT INTO notes VALUES ('held')", {});
  });
  std::this_thread::sleep_for(100ms);

  // A short limit keeps the test quick. The lock is not released until after the answer, so a
  // longer limit would give the same result.
  const auto reset = factory_reset(*workers, *store, ResetOptions{300ms});
  ASSERT_FALSE(reset.ok());
  EXPECT_EQ(reset.error(),
            "Tarno's database is busy. Nothing was removed. Try the reset again in a moment.");
  expect_everything_in_place();

  ASSERT_TRUE(holder.exec("COMMIT").ok());
  // Giving up on the reset does not cancel the write that was in its way.
  EXPECT_TRUE(held.get().ok());
  // The late close went through, but the reset gave up, so the next write opens again.
  execute("INSERT INTO notes VALUES ('after')");
  // The three rows are 'kept', 'held' and 'after'.
  EXPECT_EQ(select("SELECT count(*) AS n FROM notes").at(0)["n"], 3);
}

TEST_F(ResetTest, ABusyReaderMeansNothingIsRemovedAndTheWriterOpensAgain) {
  // The reader is held inside a read until the reset has answered, however long that takes.
  std::promise<void> reading;
  // Ends the read only when the test says so, which makes the result independent of timing.
  std::promise<void> release;
  std::promise<Outcome<std::int64_t>> read;
  // The callback runs on the reader's thread and blocks it there, so the reader cannot answer the
  // reset's close.
  ASSERT_TRUE(reader().send(ReadWorkRequest{
      [&, released = release.get_future().share()](Outcome<Connection*> connection) {
        reading.set_value();
        released.wait();
        read.set_value(connection ? (*connection)->query_int64("SELECT count(*) FROM notes")
                                  : Outcome<std::int64_t>(connection.failure()));
      }}));
  auto read_done = read.get_future();
  // Waits until the reader is inside the callback. Otherwise the reset could close it before the
  // read began.
  reading.get_future().wait();
  const auto reset = factory_reset(*workers, *store, ResetOptions{20ms});
  // Released before any check that could leave the test early, because the callback uses this
  // function's local promises and must finish while they exist.
  release.set_value();
  const auto counted = read_done.get();  // the read finishes after the reset gave up
  ASSERT_FALSE(reset.ok());
  EXPECT_EQ(reset.error(), kDatabaseBusy);
  expect_everything_in_place();
  ASSERT_TRUE(counted.ok()) << counted.error();
  // The read that outlasted the reset still had a working connection and sees the one row from
  // SetUp.
  EXPECT_EQ(counted.value(), 1);

  // A write must open the library again if the abandoned reset had already closed the writer.
  execute("INSERT INTO notes VALUES ('after')");
  EXPECT_EQ(select("SELECT count(*) AS n FROM notes").at(0)["n"], 2);
}

// Keeps a copy of the old library, resets, restarts, and then tries the new key on the copy. This
// shows that the key was really replaced and not merely stored again.
TEST_F(ResetTest, TheNextStartMakesANewKeyThatCannotReadTheOldLibrary) {
  const fs::path old_copy = root_ / "old-clips.db";
  services.reset();  // the shared state keeps the workers running
  state.reset();
  // Stopping the workers moves the write-ahead log into the main file, so copying that one file
  // takes the whole library.
  stop_workers();  // everything is in the main file now
  fs::copy_file(database(), old_copy);
  start_workers();
  ASSERT_TRUE(factory_reset(*workers, *store).ok());

  // Stands for the next program start. The closed state belongs to the old workers, and new ones
  // may create a library again.
  stop_workers();
  start_workers();
  execute("CREATE TABLE fresh (a)");
  const auto key_after = store->peek("tarno.databaseKey");
  ASSERT_TRUE(key_after.has_value());
  EXPECT_NE(*key_after, key_before);
  EXPECT_EQ(store->peek("tarno.databaseKey.initialized"), "1");
  // The table from SetUp is gone, so this is a new library and not the old one opened again.
  EXPECT_EQ(select("SELECT count(*) AS n FROM sqlite_master WHERE name = 'notes'").at(0)["n"], 0);

  auto opened = Connection::open(old_copy);
  ASSERT_TRUE(opened.ok());
  // Setting a key succeeds even when it is the wrong one. The mismatch appears at the first read,
  // which is why the next line expects the failure.
  ASSERT_TRUE(opened->exec("PRAGMA key = " + raw_key_literal(*key_after) + ";").ok());
  EXPECT_FALSE(opened->query_int64("SELECT count(*) FROM sqlite_master").ok());
}

// The numbered entries are removed by counting up until one is missing. With 2 gone, the reset
// removes 1, stops at 2 and does not reach 3.
TEST_F(ResetTest, ARetiredKeyAfterAGapIsLeftBehind) {
  ASSERT_TRUE(store->remove("tarno.retiredGroupKeys.2").ok());
  ASSERT_TRUE(factory_reset(*workers, *store).ok());
  EXPECT_FALSE(store->peek("tarno.retiredGroupKeys.1").has_value());
  EXPECT_EQ(store->peek("tarno.retiredGroupKeys.3"), "value");
  EXPECT_EQ(store->size(), 1u);
}

// The state after the failure shows the order of removal: first the data folder, then the entries
// one by one. The identity comes before the database key and is gone, while keys.group comes after
// it and remains.
TEST_F(ResetTest, ASecureStoreFailureEndsTheResetWithItsText) {
  store->set_fault([](SecureOp op, std::string_view name) -> std::optional<std::string> {
    if (op == SecureOp::Remove && name == "tarno.databaseKey") return "store unavailable";
    return std::nullopt;
  });
  const auto reset = factory_reset(*workers, *store);
  ASSERT_FALSE(reset.ok());
  EXPECT_EQ(reset.error(), "store unavailable");
  EXPECT_FALSE(fs::exists(data_dir()));
  EXPECT_FALSE(store->peek("tarno.identity").has_value());
  EXPECT_EQ(store->peek("tarno.databaseKey"), key_before);
  EXPECT_TRUE(store->peek("keys.group").has_value());

  // Repeated once the store works again, the reset finishes.
  store->set_fault(nullptr);
  // The folder is already gone and the workers are closed, so a repeated reset must accept both
  // and go on to the remaining entries.
  EXPECT_TRUE(factory_reset(*workers, *store).ok());
  EXPECT_EQ(store->size(), 0u);
}

// Uses its own home and data folders, which do not exist, so nothing from the fixture is there to
// be removed.
TEST(ResetOnAFreshComputer, SucceedsWithNothingToRemove) {
  testing_support::ScopedEnv home("HOME",
                                  (fs::temp_directory_path() / "tarno-reset-none").string());
  testing_support::ScopedEnv data("XDG_DATA_HOME",
                                  (fs::temp_directory_path() / "tarno-reset-none/d").string());
  auto store = std::make_shared<fake::FakeSecureStore>();
  // Kept outside the inner block, so the test can still wait for the worker threads after letting
  // go of the workers.
  std::shared_ptr<WorkerLifetime> lifetime;
  {
    auto workers = start_database_workers(store);
    ASSERT_TRUE(workers.ok());
    lifetime = workers.value()->lifetime;
    EXPECT_TRUE(factory_reset(*workers.value(), *store).ok());
  }
  // The reset must not create the folders it came to remove.
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "tarno-reset-none"));
  // Waits for the threads to end while the changed environment variables are still in force.
  EXPECT_TRUE(wait_for_workers_to_end(lifetime, 10s));
}

}  // namespace
}  // namespace tarno
