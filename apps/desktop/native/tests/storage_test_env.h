// Shared fixture of the storage suites: a private temporary home with its own XDG folders, the
// vector extension registered, empty diagnostic rings and an in-memory secure store.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/diagnostic_log.h"
#include "platform/fake/fake_secure_store.h"
#include "storage/connection.h"
#include "storage/schema.h"
#include "storage/vector_extension.h"
#include "support/scoped_env.h"

namespace tarno::testing_support {

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_vector_extension();
    reset_diagnostic_rings_for_tests();
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarno-storage-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    use_home(root_ / "home");
  }

  void TearDown() override {
    env_.clear();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Points HOME and the XDG folders at `home` (created when missing).
  void use_home(const std::filesystem::path& home) {
    std::filesystem::create_directories(home);
    home_ = home;
    env_.clear();
    env_.push_back(std::make_unique<ScopedEnv>("HOME", home.string()));
    env_.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", (home / "xdg-data").string()));
    env_.push_back(std::make_unique<ScopedEnv>("XDG_CACHE_HOME", (home / "xdg-cache").string()));
  }

  std::filesystem::path data_dir() const { return home_ / ".tarno"; }
  std::filesystem::path database() const { return data_dir() / "clips.db"; }
  std::filesystem::path side_file(const char* extension) const {
    return data_dir() / (std::string("clips.") + extension);
  }
  std::filesystem::path older_database() const {
    return home_ / "xdg-data" / "com.tarno.desktop" / "tarno.db";
  }

  std::filesystem::path root_;
  std::filesystem::path home_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  fake::FakeSecureStore store_;
};

// Opens a file without any key, as the older unencrypted versions did.
inline Connection open_plain(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  auto opened = Connection::open(file);
  EXPECT_TRUE(opened.ok()) << (opened ? "" : opened.error());
  return std::move(opened.value());
}

inline std::int64_t count_of(const Connection& connection, const std::string& sql) {
  auto counted = connection.query_int64(sql);
  EXPECT_TRUE(counted.ok()) << sql << ": " << (counted ? "" : counted.error());
  return counted ? counted.value() : -1;
}

// Adds one clip row with the given id and collection ids.
inline void insert_clip(const Connection& connection, const std::string& id,
                        const std::string& collection_ids = "[]", const std::string& meta = "{}") {
  auto statement = connection.prepare(
      "INSERT INTO clips (id, type, content, preview, title, meta, collection_ids, created_at, "
      "updated_at, hash, fields_clock) VALUES (?1, 'text', 'body ' || ?1, 'p', 't', ?3, ?2, "
      "'2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z', 'sha256:00', "
      "'{\"counter\":1,\"deviceId\":\"d\"}')");
  ASSERT_TRUE(statement.ok()) << statement.error();
  ASSERT_TRUE(statement->bind_text(1, id).ok());
  ASSERT_TRUE(statement->bind_text(2, collection_ids).ok());
  ASSERT_TRUE(statement->bind_text(3, meta).ok());
  auto stepped = statement->step();
  ASSERT_TRUE(stepped.ok()) << stepped.error();
}

// An unencrypted library as an older version left it: the full schema and `clips` rows. With
// `rows_only_in_wal`, the rows are committed but still in the write-ahead log, as after a
// crash: the main file alone does not hold them.
inline void write_plain_library(const std::filesystem::path& file, int clips,
                                bool rows_only_in_wal) {
  Connection plain = open_plain(file);
  ASSERT_TRUE(plain.exec("PRAGMA journal_mode = WAL;").ok());
  ASSERT_TRUE(apply_schema(plain).ok());
  ASSERT_TRUE(plain.exec("PRAGMA wal_checkpoint(TRUNCATE);").ok());
  if (rows_only_in_wal) {
    ASSERT_TRUE(plain.exec("PRAGMA wal_autocheckpoint = 0;").ok());
    int unused = 0;
    ASSERT_EQ(sqlite3_db_config(plain.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &unused),
              SQLITE_OK);
  }
  ASSERT_TRUE(plain.exec("BEGIN").ok());
  for (int i = 0; i < clips; ++i) insert_clip(plain, "clip-" + std::to_string(i));
  ASSERT_TRUE(plain.exec("COMMIT").ok());
}

}  // namespace tarno::testing_support
