// Opening the library: the writer's connection (key, conversion of an older unencrypted file,
// pragmas, schema) and the reader's query-only connection, which waits until the writer has
// an outcome. The worker threads that own the two slots call these functions.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/outcome.h"
#include "platform/secure_store.h"
#include "storage/connection.h"

namespace tarno {

inline constexpr const char* kDatabaseKeyRejected =
    "Unable to open Tarno's encrypted database. The device key may be missing or invalid.";
inline constexpr const char* kRowValidationFailed = "SQLCipher migration row validation failed.";
inline constexpr const char* kDatabaseClosed = "Tarno's database is closed.";
inline constexpr const char* kDatabaseWorkerStopped =
    "Tarno's database worker stopped unexpectedly";

// What the writer has made of its opening, shared with the reader.
class DatabaseOpenState {
 public:
  enum class Phase { Pending, Ready, Failed, Closed };
  struct Value {
    Phase phase = Phase::Pending;
    std::string error;  // the failure's text when Failed
  };

  // Replaces the value and wakes every waiter.
  void publish(Value value);
  void publish_ready() { publish({Phase::Ready, {}}); }
  void publish_failed(std::string error) { publish({Phase::Failed, std::move(error)}); }
  void publish_closed() { publish({Phase::Closed, {}}); }

  Value current() const;
  // Waits while the value is pending, looking again every `step`, with no overall limit.
  Value wait_settled(std::chrono::milliseconds step = std::chrono::milliseconds(250)) const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  Value value_;
};

// A worker's connection: empty, or open.
using ConnectionSlot = std::optional<Connection>;

// The steps of converting an unencrypted library, in order.
enum class ConversionStep {
  MarkedExport = 1,  // marker says "export"
  StaleCopyRemoved,  // an unfinished encrypted copy from an earlier attempt is gone
  PlaintextOpened,
  Checkpointed,  // the write-ahead log is in the main file
  Exported,      // the encrypted copy is written
  Validated,     // the copy has as many clips as the original
  Detached,
  PlaintextClosed,
  BackupCopied,  // the unencrypted backup file is written
  MarkedSwap,    // marker says "swap"
  Swapped,       // the encrypted copy is the library
};
inline constexpr int kConversionStepCount = 11;

// Test seam: called after each conversion step.
struct OpenHooks {
  std::function<void(ConversionStep)> after_conversion_step;
};

// The writer's connection, opened first when the slot is empty: resolves the path, reads or makes
// the key, finishes or runs a conversion, opens, keys and checks the file, sets the pragmas,
// applies the schema and settles the conversion's side files. On failure the slot stays empty and
// the answer is the sentence of the step that failed.
Outcome<Connection*> open_database(ConnectionSlot& slot, SecureStore& store,
                                   const OpenHooks& hooks = {});

// The reader's query-only connection, opened first when the slot is empty, once the writer has
// published ready; the writer's failure text, or "Tarno's database is closed.", otherwise.
Outcome<Connection*> open_read_connection(ConnectionSlot& slot, const DatabaseOpenState& state,
                                          SecureStore& store);

}  // namespace tarno
