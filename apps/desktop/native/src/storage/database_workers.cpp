// The writer and reader loops, their queues, and the blocking request operations.
#include "storage/database_workers.h"

#include <openssl/crypto.h>
#include <sqlite3.h>

#include <limits>

#include "core/threads.h"
#include "storage/memory_return.h"
#include "storage/sql_guard.h"
#include "storage/vector_copy.h"

namespace tarno {

struct WorkerLifetime {
  std::mutex lock;
  std::condition_variable changed;
  int running = 0;

  void started() {
    std::lock_guard guard(lock);
    ++running;
  }
  void ended() {
    {
      std::lock_guard guard(lock);
      --running;
    }
    changed.notify_all();
  }
};

namespace {

// The sentence of a statement the SQL guard refused or a watch stopped, in place of the engine's.
template <class T>
Outcome<T> explained(Outcome<T> outcome) {
  return explain_stop(explain_refusal(std::move(outcome)));
}

// The next request. After some work, a worker that then waits a while for one first empties its
// connection's page cache (a burst's pages: the next request reads what it needs again) and hands
// back the memory that work freed.
std::optional<DatabaseRequest> next_request(QueueReceiver<DatabaseRequest>& receiver,
                                            ConnectionSlot& slot, bool& worked) {
  if (worked) {
    if (auto request = receiver.next_for(kQuietBeforeMemoryReturn)) return request;
    worked = false;
    if (slot) ::sqlite3_db_release_memory(slot->handle());
    return_freed_memory();
  }
  auto request = receiver.next();
  worked = request.has_value();
  return request;
}

}  // namespace

void QueryObjectsRequest::answer(Connection& connection) {
  if (auto* objects = std::get_if<ReplySender<std::vector<Json>>>(&reply)) {
    objects->send(explained(query_objects(connection, sql, params)));
    return;
  }
  auto text = explained(query_objects_json(connection, sql, params));
  auto& sender = std::get<ReplySender<bridge::JsonText>>(reply);
  if (!text) return sender.send(text.failure());
  sender.send(bridge::JsonText{std::move(text.value())});
}

void QueryObjectsRequest::answer(std::string rows) {
  if (auto* objects = std::get_if<ReplySender<std::vector<Json>>>(&reply)) {
    objects->send(Json::parse(rows).get<std::vector<Json>>());
    return;
  }
  std::get<ReplySender<bridge::JsonText>>(reply).send(bridge::JsonText{std::move(rows)});
}

void QueryObjectsRequest::answer(Failure failure) {
  std::visit([&failure](auto& sender) { sender.send(std::move(failure)); }, reply);
}

namespace {

// The receiving end, owned by the worker thread. Dropping what is still queued closes those
// requests' reply channels.
using RequestReceiver = QueueReceiver<DatabaseRequest>;

struct WriterShared {
  std::shared_ptr<SecureStore> store;
  OpenHooks hooks;
  std::shared_ptr<DatabaseOpenState> open_state;
  std::shared_ptr<TrayNotice> tray_notice;
  std::shared_ptr<const StatementStop> stop;
  std::shared_ptr<VectorCopy> vectors;
};

std::uint64_t add_one(std::uint64_t revision) {
  return revision == std::numeric_limits<std::uint64_t>::max() ? revision : revision + 1;
}

// Answers any request with a failure; an Open without a reply channel gets nothing.
void fail_request(DatabaseRequest& request, const std::string& text) {
  std::visit(
      [&text](auto& r) {
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, OpenRequest>) {
          if (r.reply) r.reply->send(fail(text));
        } else if constexpr (std::is_same_v<std::decay_t<decltype(r)>, ReadWorkRequest> ||
                             std::is_same_v<std::decay_t<decltype(r)>, WriteWorkRequest>) {
          if (r.run) r.run(fail(text));
        } else if constexpr (std::is_same_v<std::decay_t<decltype(r)>, QueryObjectsRequest>) {
          r.answer(fail(text));
        } else {
          r.reply.send(fail(text));
        }
      },
      request);
}

bool opens_connection(const DatabaseRequest& request) {
  // Open, QueryObjects, QueryRows, Execute, ExecuteBatch, WriteWork
  return request.index() <= 4 || std::holds_alternative<WriteWorkRequest>(request);
}

// The limits of a request that runs statements; none for Open, Revision and Close.
const StatementLimits* limits_of(const DatabaseRequest& request) {
  return std::visit(
      [](const auto& r) -> const StatementLimits* {
        if constexpr (requires { r.limits; }) {
          return &r.limits;
        } else {
          return nullptr;
        }
      },
      request);
}

class Writer {
 public:
  explicit Writer(WriterShared shared) : shared_(std::move(shared)) {}

  void serve(DatabaseRequest& request) {
    bool fresh = false;
    if (opens_connection(request) && !slot_) {
      if (seal_ && seal_->in_force()) return fail_request(request, kDatabaseClosed);
      auto opened = open_database(slot_, *shared_.store, shared_.hooks);
      if (!opened) {
        shared_.open_state->publish_failed(opened.error());
        return fail_request(request, opened.error());
      }
      fresh = true;
    }
    // Ready goes out once per opening, before the first answer on the new connection: a caller
    // that reads right after that answer must not still find the library closed.
    if (slot_ && !ready_published_) {
      shared_.open_state->publish_ready();
      ready_published_ = true;
    }
    // The warm-up reads on a connection of its own, which opens only once ready is out.
    if (fresh) shared_.vectors->opened(*slot_, shared_.store, shared_.open_state);
    const StatementLimits* limits = limits_of(request);
    if (limits == nullptr) return std::visit([this](auto& r) { handle(r); }, request);
    // Nobody waits for it: a write its caller gave up on is not made behind its back.
    if (limits->is_abandoned()) return fail_request(request, kStatementCallerGone);
    const StatementWatch watch(*slot_, *limits, *shared_.stop);
    std::visit([this](auto& r) { handle(r); }, request);
  }

  ConnectionSlot& slot() { return slot_; }

  void stop() {
    shared_.vectors->closed();
    slot_.reset();
    shared_.open_state->publish_failed(kDatabaseWorkerStopped);
  }

 private:
  void handle(OpenRequest& r) {
    if (r.reply) r.reply->send(done());
  }
  void handle(QueryObjectsRequest& r) { r.answer(*slot_); }
  void handle(QueryRowsRequest& r) { r.reply.send(explained(query_rows(*slot_, r.sql, r.params))); }
  void handle(ExecuteRequest& r) {
    auto ran = explained(execute_statement(*slot_, r.sql, r.params));
    shared_.vectors->after_write(*slot_, {r.sql});
    if (!ran) return r.reply.send(ran.failure());
    revision_ = add_one(revision_);
    r.reply.send(ExecuteReply{ran->rows_affected, ran->last_insert_id, revision_});
    if (ran->rows_affected != 0) refresh_tray();
  }
  void handle(ExecuteBatchRequest& r) {
    auto ran = explained(execute_batch(*slot_, r.statements));
    std::vector<std::string_view> texts;
    texts.reserve(r.statements.size());
    for (const auto& statement : r.statements) texts.emplace_back(statement.sql);
    shared_.vectors->after_write(*slot_, texts);
    if (ran) {
      revision_ = add_one(revision_);
      r.reply.send(ExecuteBatchReply{ran.value(), revision_});
    } else {
      r.reply.send(ran.failure());
    }
    if (!r.statements.empty()) refresh_tray();
  }
  void handle(RevisionRequest& r) { r.reply.send(revision_); }
  // Reading work belongs to the reader: the writer's queue must never wait behind it.
  void handle(ReadWorkRequest& r) { r.run(fail("reading work is served by the read worker")); }
  void handle(WriteWorkRequest& r) {
    if (r.run) r.run(&*slot_);
    // A work that failed or threw half-way must not leave the next request inside its transaction.
    if (sqlite3_get_autocommit(slot_->handle()) == 0) (void)slot_->exec("ROLLBACK");
    shared_.vectors->after_write(*slot_, {});
    revision_ = add_one(revision_);
  }
  void handle(CloseRequest& r) {
    shared_.vectors->closed();
    slot_.reset();
    revision_ = add_one(revision_);
    ready_published_ = false;
    if (r.seal) seal_ = r.seal;
    shared_.open_state->publish_closed();
    r.reply.send(done());
  }

  void refresh_tray() { shared_.tray_notice->send(TrayRecentClipsChanged{}); }

  WriterShared shared_;
  ConnectionSlot slot_;
  std::uint64_t revision_ = 0;
  bool ready_published_ = false;
  std::shared_ptr<CloseSeal> seal_;
};

void run_database_writer(RequestReceiver receiver, WriterShared shared) {
  Writer writer(std::move(shared));
  try {
    bool worked = false;
    while (auto request = next_request(receiver, writer.slot(), worked)) writer.serve(*request);
  } catch (...) {
    // An unexpected failure ends the thread like a closed queue does: waiting readers must learn.
  }
  writer.stop();
}

// Runs a query or reading work on the reader's open connection; a search by meaning the copy in
// memory can answer never reaches the table.
void serve_read(DatabaseRequest& request, Connection& connection, const VectorCopy& vectors) {
  if (auto* query = std::get_if<QueryObjectsRequest>(&request)) {
    if (auto rows = vectors.answer(query->sql, query->params))
      return query->answer(std::move(*rows));
    query->answer(connection);
  } else if (auto* rows = std::get_if<QueryRowsRequest>(&request)) {
    rows->reply.send(explained(query_rows(connection, rows->sql, rows->params)));
  } else if (auto* work = std::get_if<ReadWorkRequest>(&request)) {
    if (work->run) work->run(&connection);
  }
}

void run_database_reader(RequestReceiver receiver, std::shared_ptr<SecureStore> store,
                         std::shared_ptr<DatabaseOpenState> open_state,
                         std::shared_ptr<const StatementStop> stop,
                         std::shared_ptr<const VectorCopy> vectors) {
  ConnectionSlot slot;
  try {
    bool worked = false;
    while (auto request = next_request(receiver, slot, worked)) {
      if (auto* close = std::get_if<CloseRequest>(&*request)) {
        slot.reset();
        close->reply.send(done());
        continue;
      }
      // The reader writes nothing and keeps no revision: any kind but a read is dropped
      // unanswered.
      const bool reads = std::holds_alternative<QueryObjectsRequest>(*request) ||
                         std::holds_alternative<QueryRowsRequest>(*request) ||
                         std::holds_alternative<ReadWorkRequest>(*request);
      if (!reads) continue;
      const StatementLimits& limits = *limits_of(*request);
      if (limits.is_abandoned()) {
        fail_request(*request, kStatementCallerGone);
        continue;
      }
      auto opened = open_read_connection(slot, *open_state, *store);
      if (!opened) {
        fail_request(*request, opened.error());
        continue;
      }
      const StatementWatch watch(**opened, limits, *stop);
      serve_read(*request, **opened, *vectors);
    }
  } catch (...) {
  }
}

// SQLCipher's OpenSSL keeps per-thread state that it would otherwise free from a thread-exit
// handler, after the lifetime count says the worker ended: a process exiting just then (a test
// suite, a quick quit) would race OpenSSL's own exit-time teardown. Freed here, before the count.
void release_thread_crypto_state() {
  OPENSSL_thread_stop();
}

template <typename T, typename Request>
Outcome<T> ask(const RequestSender& worker, Request request, ReplyReceiver<T> receiver) {
  if (!worker.send(std::move(request))) return fail(worker_stopped_error());
  return receiver.wait();
}

constexpr std::chrono::milliseconds kCallerCheckInterval{100};

// The same, for a requester with bounds of its own.
template <typename T, typename Request>
Outcome<T> ask(const RequestSender& worker, Request request, ReplyReceiver<T> receiver,
               const RequestBounds& bounds) {
  request.limits.budget = bounds.budget;
  if (!bounds.caller_gone) return ask(worker, std::move(request), std::move(receiver));
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  request.limits.abandoned = abandoned;
  if (!worker.send(std::move(request))) return fail(worker_stopped_error());
  for (;;) {
    if (auto answer = receiver.wait_for(kCallerCheckInterval)) return std::move(*answer);
    if (bounds.caller_gone()) {
      abandoned->store(true);
      return fail(kStatementCallerGone);
    }
  }
}

}  // namespace

std::string worker_stopped_error() {
  return kDatabaseWorkerStopped;
}

Outcome<std::shared_ptr<DatabaseWorkers>> start_database_workers(std::shared_ptr<SecureStore> store,
                                                                 OpenHooks hooks) {
  auto [write_sender, write_receiver] = unbounded_queue<DatabaseRequest>();
  auto [read_sender, read_receiver] = unbounded_queue<DatabaseRequest>();
  auto open_state = std::make_shared<DatabaseOpenState>();
  auto lifetime = std::make_shared<WorkerLifetime>();
  auto tray_notice = std::make_shared<TrayNotice>();
  auto stop = std::make_shared<StatementStop>();
  auto vectors = std::make_shared<VectorCopy>();

  auto workers = std::make_shared<DatabaseWorkers>(
      DatabaseWorkers{write_sender, read_sender, open_state, lifetime, tray_notice, stop, vectors});

  // Each worker ends once every sender of its queue is gone, after the application's objects; the
  // exit waits for that through the lifetime count, then the registry joins it.
  lifetime->started();
  if (!thread_registry().run_for_process(
          kReaderThreadName, [receiver = std::move(read_receiver), store, open_state, stop, vectors,
                              lifetime]() mutable {
            run_database_reader(std::move(receiver), std::move(store), std::move(open_state),
                                std::move(stop), std::move(vectors));
            release_thread_crypto_state();
            lifetime->ended();
          })) {
    lifetime->ended();
    return fail("failed to start Tarno database read worker");
  }

  lifetime->started();
  WriterShared shared{std::move(store), std::move(hooks), open_state, tray_notice, stop, vectors};
  if (!thread_registry().run_for_process(
          kWriterThreadName,
          [receiver = std::move(write_receiver), shared = std::move(shared), lifetime]() mutable {
            run_database_writer(std::move(receiver), std::move(shared));
            release_thread_crypto_state();
            lifetime->ended();
          })) {
    lifetime->ended();
    return fail("failed to start Tarno database worker");
  }
  return workers;
}

void stop_database_statements(DatabaseWorkers& workers, std::chrono::milliseconds grace) {
  workers.stop->stop_after(grace);
}

RequestSender read_worker_sender(const DatabaseWorkers& workers) {
  return workers.reader;
}

RequestSender write_worker_sender(const DatabaseWorkers& workers) {
  return workers.writer;
}

bool wait_for_workers_to_end(const std::shared_ptr<WorkerLifetime>& lifetime,
                             std::chrono::milliseconds limit) {
  std::unique_lock guard(lifetime->lock);
  return lifetime->changed.wait_for(guard, limit, [&] { return lifetime->running == 0; });
}

Outcome<std::vector<Json>> request_query_objects(const RequestSender& reader, std::string sql,
                                                 std::vector<Json> params) {
  auto [sender, receiver] = reply_channel<std::vector<Json>>();
  return ask(reader, QueryObjectsRequest{std::move(sql), std::move(params), std::move(sender)},
             std::move(receiver));
}

Outcome<bridge::JsonText> request_query_objects_json(const RequestSender& reader, std::string sql,
                                                     std::vector<Json> params) {
  auto [sender, receiver] = reply_channel<bridge::JsonText>();
  return ask(reader, QueryObjectsRequest{std::move(sql), std::move(params), std::move(sender)},
             std::move(receiver));
}

Outcome<QueryRows> request_query_rows(const RequestSender& reader, std::string sql,
                                      std::vector<Json> params, RequestBounds bounds) {
  auto [sender, receiver] = reply_channel<QueryRows>();
  return ask(reader, QueryRowsRequest{std::move(sql), std::move(params), std::move(sender)},
             std::move(receiver), bounds);
}

Outcome<ExecuteReply> request_execute(const RequestSender& writer, std::string sql,
                                      std::vector<Json> params, RequestBounds bounds) {
  auto [sender, receiver] = reply_channel<ExecuteReply>();
  return ask(writer, ExecuteRequest{std::move(sql), std::move(params), std::move(sender)},
             std::move(receiver), bounds);
}

Outcome<std::uint64_t> request_execute_rows(const RequestSender& writer, std::string sql,
                                            std::vector<Json> params) {
  auto answer = request_execute(writer, std::move(sql), std::move(params));
  if (!answer) return answer.failure();
  return answer->rows_affected;
}

Outcome<ExecuteBatchReply> request_execute_batch(const RequestSender& writer,
                                                 std::vector<DatabaseStatement> statements) {
  auto [sender, receiver] = reply_channel<ExecuteBatchReply>();
  return ask(writer, ExecuteBatchRequest{std::move(statements), std::move(sender)},
             std::move(receiver));
}

Outcome<std::uint64_t> request_revision(const RequestSender& writer) {
  auto [sender, receiver] = reply_channel<std::uint64_t>();
  return ask(writer, RevisionRequest{std::move(sender)}, std::move(receiver));
}

void send_open(const RequestSender& writer) {
  (void)writer.send(OpenRequest{});
}

Status request_open(const RequestSender& writer) {
  auto [sender, receiver] = reply_channel<Done>();
  return ask(writer, OpenRequest{std::move(sender)}, std::move(receiver));
}

std::optional<Status> request_close(const RequestSender& worker, std::chrono::milliseconds limit,
                                    std::shared_ptr<CloseSeal> seal) {
  auto [sender, receiver] = reply_channel<Done>();
  if (!worker.send(CloseRequest{std::move(sender), std::move(seal)})) {
    return Status(fail(worker_stopped_error()));
  }
  return receiver.wait_for(limit);
}

}  // namespace tarno
