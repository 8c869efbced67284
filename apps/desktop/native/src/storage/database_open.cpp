// Opening the writer's and the reader's connections, and converting an unencrypted library.
#include "storage/database_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "storage/blob_store.h"
#include "storage/database_key.h"
#include "storage/paths.h"
#include "storage/private_file_io.h"
#include "storage/schema.h"
#include "storage/sql_guard.h"

namespace fs = std::filesystem;

namespace tarno {
namespace {

std::string system_error_text(int error) {
  return std::strerror(error);
}

struct ConversionFiles {
  fs::path database;
  fs::path migration;
  fs::path backup;
  fs::path marker;
  fs::path retained;

  explicit ConversionFiles(const fs::path& db)
      : database(db),
        migration(database_side_file(db, kMigrationExtension)),
        backup(database_side_file(db, kPlaintextBackupExtension)),
        marker(database_side_file(db, kMigrationMarkerExtension)),
        retained(database_side_file(db, kBackupRetainedExtension)) {}
};

// Clears a key once the scope that used it ends, whichever way it ends.
struct SecretGuard {
  std::string& text;
  ~SecretGuard() { wipe_secret(text); }
};

std::optional<std::string> read_small_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<char, 16> buffer{};
  const ssize_t got = ::read(fd, buffer.data(), buffer.size());
  ::close(fd);
  if (got < 0) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(got));
}

// Deletes a database file's companions too: a journal left beside a new file would be replayed
// into it.
void remove_database_file(const fs::path& file) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    private_file_io().unlink(file.string() + suffix);
  }
}

// Makes the encrypted copy the library in one atomic rename. The unencrypted file's write-ahead
// log and index are dropped first: the copy already holds their content, and the engine would
// otherwise replay unencrypted pages into the encrypted file.
Status swap_in_copy(const ConversionFiles& files) {
  private_file_io().unlink(files.database.string() + "-wal");
  private_file_io().unlink(files.database.string() + "-shm");
  if (private_file_io().rename(files.migration, files.database) != 0) {
    return fail(system_error_text(errno));
  }
  sync_directory(files.database.parent_path());
  return done();
}

Status convert_plaintext(const ConversionFiles& files, const std::string& key,
                         const OpenHooks& hooks) {
  const auto reached = [&hooks](ConversionStep step) {
    if (hooks.after_conversion_step) hooks.after_conversion_step(step);
  };

  if (auto marked = write_private_file(files.marker, "export"); !marked) return marked;
  reached(ConversionStep::MarkedExport);

  remove_database_file(files.migration);
  reached(ConversionStep::StaleCopyRemoved);

  {
    auto opened = Connection::open(files.database);
    if (!opened) return opened.failure();
    std::optional<Connection> plain(std::move(opened.value()));
    reached(ConversionStep::PlaintextOpened);

    if (auto checkpoint = plain->exec("PRAGMA wal_checkpoint(TRUNCATE);"); !checkpoint) {
      return checkpoint;
    }
    reached(ConversionStep::Checkpointed);

    // The copy is private from its first byte; the path and the key are bound, never spliced.
    if (auto made = ensure_private_file(files.migration); !made) return made;
    {
      auto attach = plain->prepare("ATTACH DATABASE ?1 AS encrypted KEY ?2");
      if (!attach) return attach.failure();
      std::string literal = "x'" + key + "'";
      const SecretGuard wipe{literal};
      if (auto bound = attach->bind_text(1, files.migration.string()); !bound) return bound;
      if (auto bound = attach->bind_text(2, literal); !bound) return bound;
      if (auto ran = attach->step(); !ran) return ran.failure();
    }
    if (auto exported = plain->exec("SELECT sqlcipher_export('encrypted');"); !exported) {
      return exported;
    }
    reached(ConversionStep::Exported);

    // Only a library with clips has clips to count; an older file without the table converts.
    auto has_clips = plain->query_int64(
        "SELECT count(*) FROM main.sqlite_master WHERE type = 'table' AND name = 'clips'");
    if (!has_clips) return has_clips.failure();
    if (has_clips.value() > 0) {
      auto original = plain->query_int64("SELECT count(*) FROM main.clips");
      auto copied = plain->query_int64("SELECT count(*) FROM encrypted.clips");
      const std::int64_t original_rows = original ? original.value() : 0;
      const std::int64_t copied_rows = copied ? copied.value() : -1;
      if (original_rows != copied_rows) return fail(kRowValidationFailed);
    }
    reached(ConversionStep::Validated);

    if (auto detached = plain->exec("DETACH DATABASE encrypted;"); !detached) return detached;
    reached(ConversionStep::Detached);

    plain.reset();
  }
  reached(ConversionStep::PlaintextClosed);

  if (auto copied = copy_private_file(files.database, files.backup); !copied) return copied;
  reached(ConversionStep::BackupCopied);

  if (auto marked = write_private_file(files.marker, "swap"); !marked) return marked;
  reached(ConversionStep::MarkedSwap);

  if (auto swapped = swap_in_copy(files); !swapped) return swapped;
  reached(ConversionStep::Swapped);
  return done();
}

// Finishes a conversion an earlier run left half-way, or converts an unencrypted library.
Status recover_or_convert(const ConversionFiles& files, const std::string& key,
                          const OpenHooks& hooks) {
  if (!path_exists(files.database)) {
    // A swap cut short after the unencrypted file was deleted.
    if (path_exists(files.marker) && path_exists(files.migration)) return swap_in_copy(files);
    return done();
  }
  struct stat info;
  if (::stat(files.database.c_str(), &info) != 0) return fail(system_error_text(errno));
  if (info.st_size == 0 || !has_sqlite_header(files.database)) return done();

  // The marker says "swap" only once the copy is complete and checked; finishing the swap keeps
  // that copy instead of deleting it and exporting again.
  if (read_small_file(files.marker) == "swap" && path_exists(files.migration)) {
    if (auto swapped = swap_in_copy(files); !swapped) return swapped;
    if (hooks.after_conversion_step) hooks.after_conversion_step(ConversionStep::Swapped);
    return done();
  }
  return convert_plaintext(files, key, hooks);
}

// After a successful opening: a conversion that just finished keeps its unencrypted backup until
// the next successful opening, which deletes it. Failures are ignored.
void settle_side_files(const ConversionFiles& files) {
  if (path_exists(files.marker)) {
    // Retained before the marker goes, so an interruption in between cannot orphan the backup.
    (void)write_private_file(files.retained, "1");
    private_file_io().unlink(files.marker);
    sync_directory(files.database.parent_path());
  } else if (path_exists(files.retained)) {
    private_file_io().unlink(files.backup);
    private_file_io().unlink(files.retained);
    sync_directory(files.database.parent_path());
  }
}

// Each connection keeps up to 32 MiB of decrypted pages (negative: KiB): every page read
// from the file is decrypted again, and the engine's 2 MiB default holds little more than the
// indexes of a large library, so bulk writes and list queries kept re-reading them.
constexpr std::string_view kPageCacheKiB = "-32768";

// Opens the file and keys it; `extra_pragmas` follow the key in the same batch.
Outcome<Connection> open_keyed(const fs::path& database, const std::string& key,
                               std::string_view extra_pragmas) {
  auto opened = Connection::open(database);
  if (!opened) return opened.failure();
  Connection connection = std::move(opened.value());
  // The cipher's log level is one setting of the whole process, read by every connection as it
  // works: set once, before the first key, never while another connection logs.
  static std::once_flag quiet_log;
  std::call_once(quiet_log, [&] { (void)connection.exec("PRAGMA cipher_log_level = NONE"); });
  std::string batch = "PRAGMA key = " + raw_key_literal(key) + "; " + std::string(extra_pragmas);
  const SecretGuard wipe{batch};
  if (auto keyed = connection.exec(batch); !keyed) return keyed.failure();
  if (auto checked = connection.query_int64("SELECT count(*) FROM sqlite_master"); !checked) {
    return fail(kDatabaseKeyRejected);
  }
  return connection;
}

}  // namespace

void DatabaseOpenState::publish(Value value) {
  {
    std::lock_guard guard(lock_);
    value_ = std::move(value);
  }
  changed_.notify_all();
}

DatabaseOpenState::Value DatabaseOpenState::current() const {
  std::lock_guard guard(lock_);
  return value_;
}

DatabaseOpenState::Value DatabaseOpenState::wait_settled(std::chrono::milliseconds step) const {
  std::unique_lock guard(lock_);
  while (value_.phase == Phase::Pending) changed_.wait_for(guard, step);
  return value_;
}

Outcome<Connection*> open_database(ConnectionSlot& slot, SecureStore& store,
                                   const OpenHooks& hooks) {
  if (slot) return &*slot;
  auto database = resolve_database_path();
  if (!database) return database.failure();
  auto key = database_key(store);
  if (!key) return key.failure();
  const SecretGuard wipe{key.value()};
  const ConversionFiles files(database.value());

  if (auto recovered = recover_or_convert(files, key.value(), hooks); !recovered) {
    return recovered.failure();
  }
  if (auto made = ensure_private_file(files.database); !made) return made.failure();

  auto connection = open_keyed(files.database, key.value(), "PRAGMA busy_timeout = 5000;");
  if (!connection) return connection.failure();
  if (auto pragmas =
          connection->exec("PRAGMA journal_mode = WAL; PRAGMA journal_size_limit = 67108864; "
                           "PRAGMA foreign_keys = ON; PRAGMA cache_size = " +
                           std::string(kPageCacheKiB) + ";");
      !pragmas) {
    return pragmas.failure();
  }
  if (auto schema = apply_schema(connection.value()); !schema) return schema.failure();
  settle_side_files(files);
  if (auto blobs = blob_directory_for(files.database)) {
    remove_leftover_blob_parts(BlobStore(std::move(blobs).value()));
  }
  guard_worker_connection(connection.value());
  slot.emplace(std::move(connection.value()));
  return &*slot;
}

Outcome<Connection*> open_read_connection(ConnectionSlot& slot, const DatabaseOpenState& state,
                                          SecureStore& store) {
  if (slot) return &*slot;
  const DatabaseOpenState::Value settled = state.wait_settled();
  if (settled.phase == DatabaseOpenState::Phase::Failed) return fail(settled.error);
  if (settled.phase == DatabaseOpenState::Phase::Closed) return fail(kDatabaseClosed);
  auto database = resolve_database_path();
  if (!database) return database.failure();
  auto key = database_key(store);
  if (!key) return key.failure();
  const SecretGuard wipe{key.value()};
  auto connection = open_keyed(database.value(), key.value(),
                               "PRAGMA busy_timeout = 5000; PRAGMA foreign_keys = ON; "
                               "PRAGMA query_only = ON;");
  if (!connection) return connection.failure();
  // After the key check: setting the cache reads the schema, which a wrong key cannot.
  // Searches and pages touch pages spread over the whole file, each decrypted on every cache
  // miss: a cache of up to 64 MiB (grown only as pages are read) keeps a large library's
  // searches from decrypting the same pages again on each keystroke.
  if (auto cached = connection->exec("PRAGMA cache_size = -65536;"); !cached) {
    return cached.failure();
  }
  guard_worker_connection(connection.value());
  slot.emplace(std::move(connection.value()));
  return &*slot;
}

}  // namespace tarno
