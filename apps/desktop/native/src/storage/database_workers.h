// The two threads that own the library's connections: the writer "tarno-database" (read-write,
// keeps the revision counter) and the reader "tarno-database-read" (query-only). Nothing else
// touches a connection: callers send a request with a one-shot reply channel into a worker's queue
// and block on the answer, so they must never be on the main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/locked.h"
#include "core/outcome.h"
#include "core/queue.h"
#include "core/reply_channel.h"
#include "platform/secure_store.h"
#include "state/tray_change.h"
#include "storage/database_open.h"
#include "storage/sql_statements.h"
#include "storage/statement_limits.h"
#include "storage/storage_records.h"

namespace tarno {

class VectorCopy;

// Kernel thread names hold at most 15 bytes, so the reader shows as "tarno-database-".
inline constexpr const char* kWriterThreadName = "tarno-database";
inline constexpr const char* kReaderThreadName = "tarno-database-read";

// "Tarno's database worker stopped unexpectedly": the answer when a request cannot be sent or its
// reply channel closes without an answer.
std::string worker_stopped_error();

// A reply channel whose closing without an answer reads worker_stopped_error().
template <typename T>
std::pair<ReplySender<T>, ReplyReceiver<T>> reply_channel() {
  return reply_channel<T>(worker_stopped_error());
}

// ---- requests ----

// Execute and ExecuteBatch requests answer the commands' own reply records.

// Kept by the writer after a data reset's close: while it is in force the writer opens nothing
// and answers "Tarno's database is closed.", so no write can re-create the library under a key
// the reset is removing. The reset withdraws it when it gives up before removing anything.
class CloseSeal {
 public:
  bool in_force() const {
    std::lock_guard guard(lock_);
    return in_force_;
  }
  void withdraw() {
    std::lock_guard guard(lock_);
    in_force_ = false;
  }

 private:
  mutable std::mutex lock_;
  bool in_force_ = true;
};

struct OpenRequest {
  std::optional<ReplySender<Done>> reply;  // none for the start-up open
};
// The rows come back as objects, or, for a reply to the pages, already written as JSON text.
struct QueryObjectsRequest {
  std::string sql;
  std::vector<Json> params;
  std::variant<ReplySender<std::vector<Json>>, ReplySender<bridge::JsonText>> reply;
  StatementLimits limits;

  // Runs the query on `connection` in the form the requester asked for and answers it.
  void answer(Connection& connection);
  void answer(Failure failure);
  // Answers rows already written as the JSON text of the array of row objects.
  void answer(std::string rows);
};
struct QueryRowsRequest {
  std::string sql;
  std::vector<Json> params;
  ReplySender<QueryRows> reply;
  StatementLimits limits;
};
struct ExecuteRequest {
  std::string sql;
  std::vector<Json> params;
  ReplySender<ExecuteReply> reply;
  StatementLimits limits;
};
struct ExecuteBatchRequest {
  std::vector<DatabaseStatement> statements;
  ReplySender<ExecuteBatchReply> reply;
  StatementLimits limits;
};
struct RevisionRequest {
  ReplySender<std::uint64_t> reply;
};
struct CloseRequest {
  ReplySender<Done> reply;
  std::shared_ptr<CloseSeal> seal;  // set only by the data reset
};
// Reading work of another area run on the reader's own connection, so it can step its statements
// straight into its own records. Called once, with the connection or the reason there is none;
// dropped uncalled when the worker ends. Only the reader serves it; the work must only read.
struct ReadWorkRequest {
  std::function<void(Outcome<Connection*>)> run;
  StatementLimits limits;
};
// Writing work of another area run on the writer's own connection, called like ReadWork. It
// counts as one write: the revision moves on, the vector copy follows what it wrote, and a
// transaction it left open is rolled back. Only the writer serves it.
struct WriteWorkRequest {
  std::function<void(Outcome<Connection*>)> run;
  StatementLimits limits;
};

// One request, in the order of its kinds (0 Open ... 6 Close, 7 ReadWork, 8 WriteWork).
using DatabaseRequest = std::variant<OpenRequest, QueryObjectsRequest, QueryRowsRequest,
                                     ExecuteRequest, ExecuteBatchRequest, RevisionRequest,
                                     CloseRequest, ReadWorkRequest, WriteWorkRequest>;

// ---- queues ----

// A worker's sending end: unbounded, first in first out, never blocks. Copies are clones. send()
// answers false, dropping the request (which closes its reply channel), when the worker has ended.
using RequestSender = QueueSender<DatabaseRequest>;

// ---- the workers ----

struct WorkerLifetime;

// The senders of the write and the read worker, kept in AppState for the life of the process.
struct DatabaseWorkers {
  RequestSender writer;
  RequestSender reader;
  std::shared_ptr<DatabaseOpenState> open_state;
  std::shared_ptr<WorkerLifetime> lifetime;
  // After an Execute that changed rows, and after any non-empty ExecuteBatch (failed or not), the
  // writer sends TrayRecentClipsChanged here. The application hands this notice to AppState and
  // connects the tray to it.
  std::shared_ptr<TrayNotice> tray_notice;
  std::shared_ptr<StatementStop> stop;
  // The meaning vectors held in memory: the reader answers the nearest-vectors statement from it
  // once it is warm; the writer keeps it in step.
  std::shared_ptr<VectorCopy> vectors;
};

// Starts the read worker, then the write worker, both detached, each with an empty connection
// slot; the writer's revision starts at 0. Fails with "failed to start Tarno database read
// worker" or "failed to start Tarno database worker" when a thread cannot be created. `hooks`
// reach the writer's openings (tests).
Outcome<std::shared_ptr<DatabaseWorkers>> start_database_workers(std::shared_ptr<SecureStore> store,
                                                                 OpenHooks hooks = {});

// For the end of the process: statements running `grace` from now, and every one after, stop with
// kStatementStoppedAtExit, so closing the library never waits on a runaway statement.
void stop_database_statements(DatabaseWorkers& workers, std::chrono::milliseconds grace);

// Clones of the senders, for requesters that build their own requests (the loopback endpoint).
RequestSender read_worker_sender(const DatabaseWorkers& workers);
RequestSender write_worker_sender(const DatabaseWorkers& workers);

// Waits until both worker threads have ended (their queues closed when every sender went);
// false when they are still running after `limit`.
bool wait_for_workers_to_end(const std::shared_ptr<WorkerLifetime>& lifetime,
                             std::chrono::milliseconds limit);

// ---- blocking request operations (never call these on the main thread) ----

// What a requester that is not a page gives its request: its own budget, and a question asked
// every 100 ms while it waits. Once `caller_gone` answers true the requester stops waiting with
// kStatementCallerGone, and the worker stops the request's statement or never starts it.
struct RequestBounds {
  std::chrono::milliseconds budget = kPageStatementBudget;
  std::function<bool()> caller_gone;
};

Outcome<std::vector<Json>> request_query_objects(const RequestSender& reader, std::string sql,
                                                 std::vector<Json> params);
// The same query, answered as the JSON text of the array of row objects (query_objects_json).
Outcome<bridge::JsonText> request_query_objects_json(const RequestSender& reader, std::string sql,
                                                     std::vector<Json> params);
Outcome<QueryRows> request_query_rows(const RequestSender& reader, std::string sql,
                                      std::vector<Json> params, RequestBounds bounds = {});
Outcome<ExecuteReply> request_execute(const RequestSender& writer, std::string sql,
                                      std::vector<Json> params, RequestBounds bounds = {});
// The same Execute request, keeping only the number of rows changed.
Outcome<std::uint64_t> request_execute_rows(const RequestSender& writer, std::string sql,
                                            std::vector<Json> params);
Outcome<ExecuteBatchReply> request_execute_batch(const RequestSender& writer,
                                                 std::vector<DatabaseStatement> statements);
Outcome<std::uint64_t> request_revision(const RequestSender& writer);

// Runs `work` on the reader's connection and waits for its answer. A throwing work answers
// "Tarno's database read failed: " and the exception's text; the reader carries on.
template <typename T, typename Request>
Outcome<T> request_work(const RequestSender& worker, std::function<Outcome<T>(Connection&)> work,
                        const char* failed) {
  auto [sender, receiver] = reply_channel<T>();
  // std::function must be copyable; the one sender is shared and answered once.
  auto shared = std::make_shared<ReplySender<T>>(std::move(sender));
  // Held by the request alone: a worker that drops it unanswered closes the channel.
  Request request{[shared = std::move(shared), failed,
                   work = std::move(work)](Outcome<Connection*> connection) {
    if (!connection) return shared->send(connection.failure());
    try {
      shared->send(explain_stop(work(**connection)));
    } catch (const std::exception& e) {
      shared->send(fail(std::string(failed) + e.what()));
    }
  }};
  if (!worker.send(std::move(request))) return fail(worker_stopped_error());
  return receiver.wait();
}
template <typename T>
Outcome<T> request_read(const RequestSender& reader, std::function<Outcome<T>(Connection&)> work) {
  return request_work<T, ReadWorkRequest>(reader, std::move(work),
                                          "Tarno's database read failed: ");
}
// Runs `work` on the writer's connection and waits for its answer; a throwing work answers
// "Tarno's database write failed: " and the exception's text, its transaction rolled back.
template <typename T>
Outcome<T> request_write(const RequestSender& writer, std::function<Outcome<T>(Connection&)> work) {
  return request_work<T, WriteWorkRequest>(writer, std::move(work),
                                           "Tarno's database write failed: ");
}
// The start-up open, without a reply: its outcome shows only in the open state.
void send_open(const RequestSender& writer);
// An Open with a reply: success once the writer holds a connection, or the opening's text.
Status request_open(const RequestSender& writer);
// A Close, waiting at most `limit` for the acknowledgement; none when it did not come in time
// (the worker still carries the request out when it gets to it).
std::optional<Status> request_close(const RequestSender& worker, std::chrono::milliseconds limit,
                                    std::shared_ptr<CloseSeal> seal = nullptr);

}  // namespace tarno
