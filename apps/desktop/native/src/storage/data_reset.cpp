// The data reset, in its fixed order.
#include "storage/data_reset.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "storage/paths.h"
#include "storage/secure_store_access.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;

// The entries the reset removes, in order, before the numbered continuations.
constexpr const char* kResetEntries[] = {
    kIdentityEntry,
    kGroupKeyEntry,
    kRetiredGroupKeysEntry,
    kGroupKeyTransitionEntry,
    kKeysInitializedEntry,
    kDatabaseKeyEntry,
    kDatabaseKeyInitializedEntry,
    kLegacyGroupKeyEntry,
    kDriveTokensEntry,
};

// Closes one worker; none on success, else the failure to report.
std::optional<Failure> close_worker(const RequestSender& worker, const ResetOptions& options,
                                    std::shared_ptr<CloseSeal> seal) {
  const auto closed = request_close(worker, options.close_wait, std::move(seal));
  if (!closed) return fail(kDatabaseBusy);
  if (!closed->ok()) return closed->failure();
  return std::nullopt;
}

Status remove_if_present(const fs::path& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return fail(std::strerror(errno));
  return done();
}

}  // namespace

Status factory_reset(const DatabaseWorkers& workers, SecureStore& store,
                     const ResetOptions& options) {
  // 1. Both connections closed, the writer for good. When either worker does not answer, nothing
  //    is removed, so the writer may open the library again.
  auto seal = std::make_shared<CloseSeal>();
  if (auto failed = close_worker(workers.writer, options, seal)) {
    seal->withdraw();
    return *failed;
  }
  if (auto failed = close_worker(workers.reader, options, nullptr)) {
    seal->withdraw();
    return *failed;
  }

  // 2. The data folder with everything in it.
  auto data = app_data_dir();
  if (!data) return data.failure();
  std::error_code ec;
  if (fs::symlink_status(data.value(), ec).type() != fs::file_type::not_found) {
    fs::remove_all(data.value(), ec);
    if (ec) return fail(kUnableToRemoveData + ec.message());
  }

  // 3. The library of the older location and its journal files.
  auto older = older_database_path();
  if (!older) return older.failure();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    if (auto removed = remove_if_present(older.value().string() + suffix); !removed) {
      return removed;
    }
  }

  // 4. The application's secure-store entries.
  for (const char* entry : kResetEntries) {
    if (auto removed = secure_store_remove(store, entry); !removed) return removed;
  }

  // 5. Retired group keys kept in numbered continuations, up to the first gap.
  for (std::size_t n = 1;; ++n) {
    const std::string entry = std::string(kRetiredGroupKeysEntry) + "." + std::to_string(n);
    auto found = secure_store_get(store, entry);
    if (!found) return found.failure();
    if (!found.value()) break;
    if (auto removed = secure_store_remove(store, entry); !removed) return removed;
  }
  return done();
}

}  // namespace tarno
