// Converting an unencrypted library: every row arrives, interruptions at any step are finished
// by the next opening, the side files live exactly as long as they should, and the older
// library is never copied into a conversion under way.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "storage/database_key.h"
#include "storage/database_open.h"
#include "storage/paths.h"
#include "storage_test_env.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using testing_support::count_of;
using testing_support::insert_clip;
using testing_support::open_plain;
using testing_support::write_plain_library;

constexpr int kClips = 40;

std::string first_bytes(const fs::path& file, std::size_t n) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes(n, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(n));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

class ConversionTest : public testing_support::StorageTest {
 protected:
  Outcome<Connection*> open() {
    writer_.reset();
    return open_database(writer_, store_);
  }

  void expect_library_with(std::int64_t clips) {
    auto opened = open();
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(count_of(**opened, "SELECT count(*) FROM clips"), clips);
    EXPECT_EQ(count_of(**opened, "SELECT count(*) FROM clips WHERE id = 'older'"), 0);
  }

  bool exists(const char* extension) const { return fs::exists(side_file(extension)); }

  ConnectionSlot writer_;
};

TEST_F(ConversionTest, WalLibraryConvertsWithEveryRowAndBackupLivesOneOpening) {
  write_plain_library(database(), kClips, /*rows_only_in_wal=*/true);
  ASSERT_GT(fs::file_size(database().string() + "-wal"), 0u);
  {
    // The main file alone lacks the rows: they exist only through the log.
    const fs::path alone = root_ / "alone.db";
    fs::copy_file(database(), alone);
    EXPECT_LT(count_of(open_plain(alone), "SELECT count(*) FROM clips"), kClips);
  }

  expect_library_with(kClips);
  writer_.reset();
  EXPECT_NE(first_bytes(database(), 15), "SQLite format 3");
  EXPECT_TRUE(exists("db.plaintext-backup"));
  EXPECT_TRUE(exists("db.backup-retained"));
  EXPECT_FALSE(exists("db.migration-marker"));
  EXPECT_FALSE(exists("db.sqlcipher-migration"));
  EXPECT_EQ(count_of(open_plain(side_file("db.plaintext-backup")), "SELECT count(*) FROM clips"),
            kClips);

  expect_library_with(kClips);
  EXPECT_FALSE(exists("db.plaintext-backup"));
  EXPECT_FALSE(exists("db.backup-retained"));
}

TEST_F(ConversionTest, FileWithoutClipsTableConverts) {
  {
    Connection plain = open_plain(database());
    ASSERT_TRUE(plain.exec("CREATE TABLE notes(v); INSERT INTO notes VALUES ('kept');").ok());
  }
  auto opened = open();
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(count_of(**opened, "SELECT count(*) FROM notes"), 1);
  EXPECT_EQ(count_of(**opened, "SELECT count(*) FROM clips"), 0);
  EXPECT_NE(first_bytes(database(), 15), "SQLite format 3");
}

TEST_F(ConversionTest, FolderWithASingleQuoteConverts) {
  use_home(root_ / "it's home");
  write_plain_library(database(), 3, /*rows_only_in_wal=*/false);
  expect_library_with(3);
  EXPECT_NE(first_bytes(database(), 15), "SQLite format 3");
}

TEST_F(ConversionTest, OlderUnencryptedLibraryIsCopiedThenConverted) {
  write_plain_library(older_database(), kClips, /*rows_only_in_wal=*/true);
  expect_library_with(kClips);
  EXPECT_TRUE(fs::exists(older_database()));
  EXPECT_NE(first_bytes(database(), 15), "SQLite format 3");
}

TEST_F(ConversionTest, CutShortSwapIsFinishedBeforeAnyOlderCopy) {
  // An earlier version deleted the library before renaming the encrypted copy into place and
  // stopped in between; an older library also waits at the old location.
  write_plain_library(older_database(), 1, false);
  { insert_clip(open_plain(older_database()), "older"); }
  auto key = database_key(store_);
  ASSERT_TRUE(key.ok());
  {
    fs::create_directories(data_dir());
    auto copy = Connection::open(side_file("db.sqlcipher-migration"));
    ASSERT_TRUE(copy.ok());
    ASSERT_TRUE(copy->exec("PRAGMA key = " + raw_key_literal(key.value()) + ";").ok());
    ASSERT_TRUE(apply_schema(copy.value()).ok());
    for (int i = 0; i < kClips; ++i) insert_clip(copy.value(), "clip-" + std::to_string(i));
  }
  std::ofstream(side_file("db.migration-marker")) << "swap";

  expect_library_with(kClips);
  EXPECT_FALSE(exists("db.sqlcipher-migration"));
  EXPECT_FALSE(exists("db.migration-marker"));
}

TEST_F(ConversionTest, RowCountMismatchIsReportedAndNothingIsLost) {
  write_plain_library(database(), 2, false);
  const std::string key = database_key(store_).value();
  OpenHooks hooks;
  hooks.after_conversion_step = [&](ConversionStep step) {
    if (step != ConversionStep::Exported) return;
    // Something removes a row from the copy between the export and its check.
    auto copy = Connection::open(side_file("db.sqlcipher-migration"));
    ASSERT_TRUE(copy.ok());
    ASSERT_TRUE(copy->exec("PRAGMA key = " + raw_key_literal(key) + ";").ok());
    ASSERT_TRUE(copy->exec("DELETE FROM clips WHERE id = 'clip-0'").ok());
  };
  auto opened = open_database(writer_, store_, hooks);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), kRowValidationFailed);
  EXPECT_EQ(first_bytes(database(), 15), "SQLite format 3");
  EXPECT_EQ(count_of(open_plain(database()), "SELECT count(*) FROM clips"), 2);

  expect_library_with(2);
}

// A process that stops right after step N of the conversion, as a crash or power cut would:
// nothing is closed, no journal is cleaned up. The next start must open a library with every
// row, and never copy the older library into the half-converted one.
class InterruptedConversionTest : public ConversionTest,
                                  public ::testing::WithParamInterface<int> {};

TEST_P(InterruptedConversionTest, NextStartOpensEveryRow) {
  const int stop_after = GetParam();
  write_plain_library(database(), kClips, /*rows_only_in_wal=*/true);
  write_plain_library(older_database(), 0, false);
  { insert_clip(open_plain(older_database()), "older"); }
  ASSERT_TRUE(database_key(store_).ok());  // the child's store is a copy of this one

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ConnectionSlot slot;
    OpenHooks hooks;
    hooks.after_conversion_step = [stop_after](ConversionStep step) {
      if (static_cast<int>(step) == stop_after) ::_exit(42);
    };
    auto opened = open_database(slot, store_, hooks);
    ::_exit(opened.ok() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 42) << "the child stopped after step " << stop_after;

  expect_library_with(kClips);
  writer_.reset();
  EXPECT_NE(first_bytes(database(), 15), "SQLite format 3");
  EXPECT_FALSE(exists("db.migration-marker"));
  EXPECT_FALSE(exists("db.sqlcipher-migration"));
  EXPECT_TRUE(exists("db.plaintext-backup"));

  expect_library_with(kClips);
  EXPECT_FALSE(exists("db.plaintext-backup"));
  EXPECT_FALSE(exists("db.backup-retained"));
}

INSTANTIATE_TEST_SUITE_P(EveryStep, InterruptedConversionTest,
                         ::testing::Range(1, kConversionStepCount + 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "AfterStep" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace tarno
