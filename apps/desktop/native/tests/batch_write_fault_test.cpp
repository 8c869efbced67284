// A batch under failing disk writes: the N-th write the engine makes while it runs fails, for
// every N until the batch gets through. Each time, nothing of the batch may remain, on the same
// connection or after the library is opened again, and the library must stay whole.
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/database_open.h"
#include "storage/sql_statements.h"
#include "storage_test_env.h"

namespace tarno {
namespace {

using testing_support::count_of;

// A file system layer over the default one whose N-th write fails with an I/O error.
class FaultyVfs {
 public:
  // Both counters are static because SQLite calls the file methods as plain functions, with no
  // pointer to this object. writes moves only while fail_at is above 0, so it must be reset before
  // fail_at is set.
  static std::atomic<int> writes;
  static std::atomic<int> fail_at;  // 1-based write; 0 never fails

  FaultyVfs() {
    base_ = sqlite3_vfs_find(nullptr);
    vfs_ = *base_;
    vfs_.zName = "tarno-faulty";
    // SQLite allocates szOsFile bytes for each file it opens, so the size has to cover File and,
    // right behind it, the file object of the base layer.
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
    vfs_.pAppData = base_;
    vfs_.xOpen = &FaultyVfs::open;
    // The 1 makes this layer the default, so a connection that names no file system layer goes
    // through it.
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~FaultyVfs() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(base_, 1);
  }

 private:
  // The sqlite3_file must stay the first member: SQLite holds a pointer to it, and real() and
  // open() cast that pointer back to File.
  struct File {
    sqlite3_file file;
    sqlite3_file* real;
  };

  static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

  static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags,
                  int* out_flags) {
    auto* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
    auto* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    const int rc = base->xOpen(base, name, file->real, flags, out_flags);
    // SQLite calls xClose on any file whose pMethods is set, even if opening it failed. The field
    // therefore stays null until the base layer has opened the file and the table is ready.
    file->file.pMethods = nullptr;
    if (rc != SQLITE_OK || !file->real->pMethods) return rc;
    methods_of(file->real->pMethods);
    file->file.pMethods = &methods_;
    return rc;
  }

  // One table serves every open file, because each method looks up the file's own base object
  // through real(). Copying the base table first keeps its iVersion, which tells SQLite how many
  // of the later methods it may call.
  static void methods_of(const sqlite3_io_methods* real_methods) {
    methods_ = *real_methods;
    methods_.xClose = [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); };
    methods_.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
      return real(f)->pMethods->xRead(real(f), b, n, o);
    };
    methods_.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
      // Exactly one write fails. With fail_at at 3, writes 1 and 2 reach the disk, the third
      // returns the error without writing anything, and the fourth onwards go through again, so a
      // rollback can still write. Truncates, syncs and shared memory calls are neither counted nor
      // failed.
      const int at = fail_at.load();
      if (at > 0 && ++writes == at) return SQLITE_IOERR_WRITE;
      return real(f)->pMethods->xWrite(real(f), b, n, o);
    };
    methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) {
      return real(f)->pMethods->xTruncate(real(f), s);
    };
    methods_.xSync = [](sqlite3_file* f, int flags) {
      return real(f)->pMethods->xSync(real(f), flags);
    };
    methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) {
      return real(f)->pMethods->xFileSize(real(f), s);
    };
    methods_.xLock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); };
    methods_.xUnlock = [](sqlite3_file* f, int l) {
      return real(f)->pMethods->xUnlock(real(f), l);
    };
    methods_.xCheckReservedLock = [](sqlite3_file* f, int* r) {
      return real(f)->pMethods->xCheckReservedLock(real(f), r);
    };
    methods_.xFileControl = [](sqlite3_file* f, int op, void* arg) {
      return real(f)->pMethods->xFileControl(real(f), op, arg);
    };
    methods_.xSectorSize = [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); };
    methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
      return real(f)->pMethods->xDeviceCharacteristics(real(f));
    };
    methods_.xShmMap = [](sqlite3_file* f, int i, int s, int e, void volatile** p) {
      return real(f)->pMethods->xShmMap(real(f), i, s, e, p);
    };
    methods_.xShmLock = [](sqlite3_file* f, int o, int n, int flags) {
      return real(f)->pMethods->xShmLock(real(f), o, n, flags);
    };
    methods_.xShmBarrier = [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); };
    methods_.xShmUnmap = [](sqlite3_file* f, int d) {
      return real(f)->pMethods->xShmUnmap(real(f), d);
    };
    methods_.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
      return real(f)->pMethods->xFetch(real(f), o, n, p);
    };
    methods_.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
      return real(f)->pMethods->xUnfetch(real(f), o, p);
    };
  }

  static sqlite3_io_methods methods_;
  sqlite3_vfs* base_ = nullptr;
  sqlite3_vfs vfs_{};
};

std::atomic<int> FaultyVfs::writes{0};
std::atomic<int> FaultyVfs::fail_at{0};
sqlite3_io_methods FaultyVfs::methods_{};

class BatchWriteFaultTest : public testing_support::StorageTest {
 protected:
  // Drops the held connection before opening, so the library is really opened again. References
  // returned earlier must not be used afterwards; take the new one.
  Connection& open() {
    writer_.reset();
    auto opened = open_database(writer_, store_);
    EXPECT_TRUE(opened.ok()) << opened.error();
    return *writer_;
  }

  // Everything the batch touches, in one text.
  static std::string digest(Connection& connection) {
    // The first eight characters are enough to show the update, since 'changed' has seven: the
    // value of kept-1 goes from "bbbbbbbb" to "changedb". Sorting by key keeps two digests of the
    // same rows comparable.
    auto rows = query_objects(connection,
                              "SELECT count(*) AS n, total(length(value)) AS size, "
                              "group_concat(key || '=' || substr(value, 1, 8), ',') AS keys "
                              "FROM (SELECT * FROM kv ORDER BY key)",
                              {});
    EXPECT_TRUE(rows.ok()) << rows.error();
    return rows ? Json(rows.value()).dump() : "";
  }

  ConnectionSlot writer_;
};

TEST_F(BatchWriteFaultTest, AFailedWriteAtAnyPointLeavesNothingOfTheBatch) {
  // Registered before open(), so the connection uses it. fail_at is still 0 here, so the seed rows
  // are written undisturbed.
  const FaultyVfs faulty;
  Connection* connection = &open();
  std::vector<DatabaseStatement> seed;
  for (int i = 0; i < 50; ++i) {
    seed.push_back(
        {"INSERT INTO kv (key, value) VALUES (?1, ?2)",
         {"kept-" + std::to_string(i), std::string(1500, static_cast<char>('a' + i % 26))}});
  }
  ASSERT_TRUE(execute_batch(*connection, seed).ok());

  // New rows, changed rows and removed rows, over many pages.
  std::vector<DatabaseStatement> batch;
  for (int i = 0; i < 150; ++i) {
    batch.push_back({"INSERT INTO kv (key, value) VALUES (?1, ?2)",
                     {"new-" + std::to_string(i), std::string(2000, 'n')}});
  }
  // The pattern matches kept-1 and kept-10 to kept-19, eleven rows. The delete below removes
  // eleven in the same way.
  batch.push_back({"UPDATE kv SET value = 'changed' || value WHERE key LIKE 'kept-1%'", {}});
  batch.push_back({"DELETE FROM kv WHERE key LIKE 'kept-2%'", {}});

  int failures = 0;
  // If the batch needs 200 writes, rounds 1 to 200 fail and round 201 gets through and ends the
  // loop. Each failed round must restore the old rows, so every round starts from the same
  // content.
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 2000) << "the batch never got through";
    SCOPED_TRACE("failing write " + std::to_string(n));
    const std::string before = digest(*connection);
    FaultyVfs::writes = 0;
    FaultyVfs::fail_at = n;
    auto ran = execute_batch(*connection, batch);
    // The count can run past n, because writes after the failed one are counted too, hence >= and
    // not ==. fail_at is cleared right after, or in the last round a later write could become the
    // n-th and fail outside the batch.
    const bool reached = FaultyVfs::writes >= n;
    FaultyVfs::fail_at = 0;
    if (!reached) {
      ASSERT_TRUE(ran.ok()) << ran.error();
      EXPECT_NE(digest(*connection), before);
      EXPECT_EQ(count_of(*connection, "SELECT count(*) FROM kv WHERE key LIKE 'new-%'"), 150);
      break;
    }
    ++failures;
    ASSERT_FALSE(ran.ok());
    // A nonzero result means that no transaction is open, so the failed batch was rolled back and
    // the connection can be used again.
    EXPECT_TRUE(sqlite3_get_autocommit(connection->handle())) << "the transaction stayed open";
    EXPECT_EQ(digest(*connection), before);
    connection = &open();
    EXPECT_EQ(digest(*connection), before);
    // The check yields the single row 'ok' for a sound database, so any other row is a reported
    // problem.
    EXPECT_EQ(count_of(*connection,
                       "SELECT count(*) FROM pragma_integrity_check "
                       "WHERE integrity_check <> 'ok'"),
              0);
  }
  // Keeps the test from passing without a fault: if no write came through FaultyVfs, writes would
  // stay 0 and the first round would already get through.
  EXPECT_GE(failures, 5);
}

}  // namespace
}  // namespace tarno
