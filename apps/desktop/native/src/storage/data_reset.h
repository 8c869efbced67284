// The data reset: closes both database workers, then removes the data folder (library, blobs,
// endpoint files), the older database files and every secure-store entry of the application,
// leaving the computer as on a first start. The pages quit the application right after it.
#pragma once

#include <chrono>

#include "core/outcome.h"
#include "platform/secure_store.h"
#include "storage/database_workers.h"

namespace tarno {

inline constexpr const char* kDatabaseBusy =
    "Tarno's database is busy. Nothing was removed. Try the reset again in a moment.";
inline constexpr const char* kUnableToRemoveData = "Unable to remove Tarno data: ";

struct ResetOptions {
  // How long each worker may take to acknowledge its close.
  std::chrono::milliseconds close_wait{std::chrono::seconds(30)};
};

// The body of factory_reset. Closes the writer, then the reader, each within `close_wait`
// (kDatabaseBusy otherwise, with nothing removed); from then on the writer stays closed for the
// life of the process, answering "Tarno's database is closed." instead of creating a new library.
// Then deletes the data folder ("Unable to remove Tarno data: {reason}"), tarno.db with its -wal
// and -shm in the application data folder (missing files are skipped), the secure-store entries
// and the numbered retired-key continuations up to the first missing one. The first failure ends
// it; everything a failed run removed may be removed again by the next.
Status factory_reset(const DatabaseWorkers& workers, SecureStore& store,
                     const ResetOptions& options = {});

}  // namespace tarno
