// Opening the writer's and the reader's connections: the file on disk, the key check, the
// vector extension and the open state the reader waits on.
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "storage/database_key.h"
#include "storage/database_open.h"
#include "storage/secure_store_access.h"
#include "storage_test_env.h"
#include "support/test_paths.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using testing_support::count_of;
using testing_support::insert_clip;

// Opens library files on disk through open_database and open_read_connection, then checks the
// answers, the connection settings and what is left in the data folder. The fixture holds one slot
// per connection and the state that links them: the reader waits on that state until the writer's
// outcome is published. A filled slot is answered as it is, so tests reset writer_ before they
// open again with another key or look at the file. The key comes from store_, which tests alter
// between openings.
const std::string kOtherKey = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

// Answers 0 when stat fails, which matches none of the expected modes, so a missing file fails the
// comparison. The mask keeps the set-id and sticky bits too, so an unexpected one of those also
// shows up.
unsigned mode_of(const fs::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

std::string first_bytes(const fs::path& file, std::size_t n) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes(n, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(n));
  // A file shorter than n gives a shorter string, without padding zeros; one that cannot be opened
  // gives an empty string.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// Runs a command through the shell; answers its exit status and everything it printed.
std::pair<int, std::string> run_command(const std::string& command) {
  std::string output;
  // Error output is joined to standard output because sqlite3 prints its refusal there and the
  // tests search for that text.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {-1, ""};
  std::array<char, 4096> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
  const int status = ::pclose(pipe);
  // A command ended by a signal has no exit status, so it answers -1, the same as a pipe that
  // could not be opened.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class DatabaseOpenTest : public testing_support::StorageTest {
 protected:
  // Records a failure and answers nullptr instead of stopping, since ASSERT macros need a void
  // function. Callers therefore assert on the pointer before using it.
  Connection* open_writer() {
    auto opened = open_database(writer_, store_);
    EXPECT_TRUE(opened.ok()) << (opened ? "" : opened.error());
    return opened ? opened.value() : nullptr;
  }

  ConnectionSlot writer_;
  ConnectionSlot reader_;
  DatabaseOpenState state_;
};

TEST_F(DatabaseOpenTest, NewLibraryIsEncryptedAndPrivateOnDisk) {
  Connection* writer = open_writer();
  ASSERT_NE(writer, nullptr);
  insert_clip(*writer, "a");
  // Closing the last connection moves the write-ahead log into the main file, so the bytes read
  // below are those of the finished library.
  writer_.reset();

  ASSERT_TRUE(fs::exists(database()));
  // These 15 characters begin the header of an unencrypted SQLite file.
  EXPECT_NE(first_bytes(database(), 15), "SQLite format 3");
  EXPECT_EQ(mode_of(database()), 0600u);
  EXPECT_EQ(mode_of(data_dir()), 0700u);
  EXPECT_TRUE(store_.peek(kDatabaseKeyEntry).has_value());

  const auto [status, output] =
      run_command("sqlite3 '" + database().string() + "' 'SELECT count(*) FROM sqlite_master;'");
  EXPECT_NE(status, 0) << output;
  // The status alone is not enough: a shell that cannot find sqlite3 also exits non-zero. The
  // message shows that the tool did read the file and could not make sense of it.
  EXPECT_NE(output.find("file is not a database"), std::string::npos) << output;
}

TEST_F(DatabaseOpenTest, PragmasOfTheWriter) {
  Connection* writer = open_writer();
  ASSERT_NE(writer, nullptr);
  auto journal = writer->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(journal.ok());
  ASSERT_TRUE(journal->step().value());
  EXPECT_EQ(journal->column_text(0), "wal");
  // 64 * 1024 * 1024 bytes, that is 64 MiB. The busy timeout below is in milliseconds.
  EXPECT_EQ(count_of(*writer, "PRAGMA journal_size_limit"), 67108864);
  EXPECT_EQ(count_of(*writer, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(count_of(*writer, "PRAGMA busy_timeout"), 5000);
}

TEST_F(DatabaseOpenTest, OpenSlotIsReused) {
  Connection* first = open_writer();
  ASSERT_NE(first, nullptr);
  // A key lost after opening no longer matters to the open connection.
  ASSERT_TRUE(secure_store_remove(store_, kDatabaseKeyEntry).ok());
  // A real second opening would fail here, because the marker is still set and the key is gone.
  // Success with the same pointer shows that the filled slot is answered without asking the store.
  auto again = open_database(writer_, store_);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), first);
}

TEST_F(DatabaseOpenTest, UpperCaseStoredKeyOpensTheLibrary) {
  ASSERT_NE(open_writer(), nullptr);
  insert_clip(*writer_, "a");
  writer_.reset();
  std::string key = *store_.peek(kDatabaseKeyEntry);
  // The cast to unsigned char is required: toupper is undefined for negative char values.
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  store_.put_raw(kDatabaseKeyEntry, key);
  ASSERT_NE(open_writer(), nullptr);
  EXPECT_EQ(count_of(*writer_, "SELECT count(*) FROM clips"), 1);
}

TEST_F(DatabaseOpenTest, KeyFailuresGiveTheirSentencesAndTouchNothing) {
  ASSERT_NE(open_writer(), nullptr);
  insert_clip(*writer_, "a");
  writer_.reset();
  const std::string good = *store_.peek(kDatabaseKeyEntry);
  // Taken after the writer is closed, so the log is already folded in and the size can be compared
  // exactly.
  const auto before = fs::file_size(database());

  struct Case {
    const char* what;
    std::optional<std::string> key;
    std::string sentence;
  };
  // Each case fails at a different step. kOtherKey is well formed and is refused only by the file,
  // the 63-digit key fails the format check, and the removed key leaves its marker behind.
  const std::vector<Case> cases = {
      {"wrong key", kOtherKey, kDatabaseKeyRejected},
      {"damaged key", good.substr(1), kDatabaseKeyDamaged},
      {"lost key", std::nullopt, kDatabaseKeyMissing},
  };
  for (const auto& c : cases) {
    if (c.key) {
      store_.put_raw(kDatabaseKeyEntry, *c.key);
    } else {
      ASSERT_TRUE(secure_store_remove(store_, kDatabaseKeyEntry).ok());
    }
    ::testing::internal::CaptureStderr();
    auto opened = open_database(writer_, store_);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(opened.ok()) << c.what;
    EXPECT_EQ(opened.error(), c.sentence) << c.what;
    // The slot must stay empty after a failure; otherwise the next opening would be handed a
    // connection that cannot read the library.
    EXPECT_FALSE(writer_.has_value()) << c.what;
    EXPECT_EQ(printed, "") << c.what << ": a failed decryption prints nothing";
    EXPECT_EQ(store_.peek(kDatabaseKeyEntry), c.key) << c.what;
    EXPECT_EQ(fs::file_size(database()), before) << c.what;
  }

  // The reader gets the same sentence for a wrong key.
  store_.put_raw(kDatabaseKeyEntry, kOtherKey);
  // Published first, because open_read_connection waits while the state is pending.
  state_.publish_ready();
  auto reader = open_read_connection(reader_, state_, store_);
  ASSERT_FALSE(reader.ok());
  EXPECT_EQ(reader.error(), kDatabaseKeyRejected);

  store_.put_raw(kDatabaseKeyEntry, good);
  ASSERT_NE(open_writer(), nullptr);
  // The right key still finds the clip, so the failed attempts did not replace or reset the file.
  EXPECT_EQ(count_of(*writer_, "SELECT count(*) FROM clips"), 1);
}

TEST_F(DatabaseOpenTest, EmptyFileBecomesANewEncryptedLibrary) {
  fs::create_directories(data_dir());
  // Leaves a file of zero bytes, which SQLite takes for a new database. It must not be mistaken
  // for a plaintext library to convert, hence the checks for marker and backup below.
  std::ofstream(database()).close();
  ASSERT_NE(open_writer(), nullptr);
  EXPECT_EQ(count_of(*writer_, "SELECT count(*) FROM clips"), 0);
  writer_.reset();
  EXPECT_NE(first_bytes(database(), 15), "SQLite format 3");
  EXPECT_FALSE(fs::exists(side_file("db.migration-marker")));
  EXPECT_FALSE(fs::exists(side_file("db.plaintext-backup")));
}

TEST_F(DatabaseOpenTest, VectorFunctionsOnEveryConnection) {
  ASSERT_NE(open_writer(), nullptr);
  state_.publish_ready();
  auto reader = open_read_connection(reader_, state_, store_);
  ASSERT_TRUE(reader.ok()) << reader.error();
  for (Connection* connection : {&*writer_, reader.value()}) {
    auto version = connection->prepare("SELECT vec_version()");
    ASSERT_TRUE(version.ok()) << version.error();
    ASSERT_TRUE(version->step().value());
    // rfind with position 0 looks only at the start, so the result is 0 exactly when the text
    // begins with "v".
    EXPECT_EQ(version->column_text(0).rfind("v", 0), 0u) << version->column_text(0);
  }
  EXPECT_TRUE(writer_->exec("CREATE VIRTUAL TABLE v USING vec0(embedding float[4])").ok());
}

TEST_F(DatabaseOpenTest, ReaderWaitsForTheWriterThenOnlyReads) {
  // Starts as a failure so that a thread that never assigned it cannot pass. The thread writes it
  // by reference, so it is read only after join.
  Outcome<Connection*> read = fail("not run");
  std::thread reader([&] { read = open_read_connection(reader_, state_, store_); });
  // Gives the reader time to reach its wait. The phase must still be pending, as waiting does not
  // change the state.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(state_.current().phase, DatabaseOpenState::Phase::Pending);
  ASSERT_NE(open_writer(), nullptr);
  insert_clip(*writer_, "a");
  // Published after the insert, so the reader, which opens only now, must see one clip.
  state_.publish_ready();
  reader.join();
  ASSERT_TRUE(read.ok()) << read.error();
  Connection& connection = *read.value();
  EXPECT_EQ(count_of(connection, "SELECT count(*) FROM clips"), 1);
  EXPECT_EQ(count_of(connection, "PRAGMA query_only"), 1);
  EXPECT_EQ(count_of(connection, "PRAGMA foreign_keys"), 1);
  auto write = connection.exec("DELETE FROM clips");
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error(), "attempt to write a readonly database");
}

TEST_F(DatabaseOpenTest, ReaderReportsTheWritersOutcome) {
  struct Case {
    DatabaseOpenState::Value value;
    std::string sentence;
  };
  // A failed opening hands its own sentence on to the reader. The closed state carries no text, so
  // there the reader supplies kDatabaseClosed.
  const std::vector<Case> cases = {
      {{DatabaseOpenState::Phase::Failed, kDatabaseKeyMissing}, kDatabaseKeyMissing},
      {{DatabaseOpenState::Phase::Failed, kDatabaseWorkerStopped}, kDatabaseWorkerStopped},
      {{DatabaseOpenState::Phase::Closed, ""}, kDatabaseClosed},
  };
  for (const auto& c : cases) {
    // A state of its own for each case, so that every reader starts from pending and not from the
    // previous outcome.
    DatabaseOpenState state;
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      state.publish(c.value);
    });
    auto read = open_read_connection(reader_, state, store_);
    writer.join();
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), c.sentence);
    EXPECT_FALSE(reader_.has_value());
  }
}

TEST_F(DatabaseOpenTest, ExecutableExportsNoEngineSymbols) {
  const auto [status, output] =
      run_command(std::string("nm -D '") + testing::executable_path() + "'");
  ASSERT_EQ(status, 0) << output;
  EXPECT_FALSE(output.empty());
  // The engine's own functions, by their C names; our functions that take its types may show.
  std::istringstream lines(output);
  std::vector<std::string> engine;
  for (std::string line; std::getline(lines, line);) {
    // The name is the last field of an nm line. Without a space, find_last_of gives npos, and npos
    // + 1 wraps to 0, which keeps the whole line.
    const std::string name = line.substr(line.find_last_of(' ') + 1);
    // Mangled C++ names start with _Z, so functions that merely take engine types do not match
    // this prefix.
    if (name.starts_with("sqlite3")) engine.push_back(name);
  }
  EXPECT_EQ(engine, std::vector<std::string>{}) << output;
}

}  // namespace
}  // namespace tarno
