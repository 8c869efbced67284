// Handlers of the storage commands: each takes its arguments, runs one body (database requests
// block on the blocking pool, never on the main thread) and answers its reply record.
#include "storage/storage_commands.h"

#include <string>
#include <utility>
#include <vector>

#include "storage/blob_seal.h"
#include "storage/blob_store.h"
#include "storage/data_reset.h"
#include "storage/database_workers.h"
#include "storage/full_text_rebuild.h"
#include "storage/paths.h"
#include "storage/secure_store_access.h"
#include "storage/storage_records.h"

namespace tarno {
namespace {

using bridge::Arg;
using bridge::RawReply;
using bridge::RawRequest;
using bridge::WholeRequest;
using bridge::with;

// The workers, or the stopped-worker text when the application has none.
Outcome<const DatabaseWorkers*> workers_of(Services& services) {
  // The pointer handed back is borrowed: the application state keeps ownership, and the handler
  // must not hold on to it past its own call. A success is never null, which is why the handlers
  // can write **workers, one star for the Outcome and one for the pointer, without a second check.
  const auto& workers = services.state.database_workers;
  if (!workers) return fail(worker_stopped_error());
  return workers.get();
}

// Turns a null secure store into a failure the page can read, so a handler past its check can
// dereference the result. The store still belongs to Services.
Outcome<SecureStore*> store_of(Services& services) {
  if (!services.secure_store) return fail(kNoSecureStore);
  return services.secure_store;
}

// The blob folder beside the database. Only the writer's opening copies an older library into
// place, so a blob command never races it for that copy.
Outcome<BlobStore> library_blobs() {
  // Worked out again on every call, with nothing cached. Either step can fail, and its own error
  // text is passed on, so a blob command reports why the folder could not be found.
  auto database = database_file_path();
  if (!database) return Failure{database.error()};
  auto folder = blob_directory_for(database.value());
  if (!folder) return Failure{folder.error()};
  return BlobStore(std::move(folder).value());
}

// Reads go to the read worker, while both kinds of write, the full-text rebuild and the revision
// go to the write worker. Each handler looks the workers up when it runs, so a missing one fails
// that call and not the registration.
void register_sql_commands(bridge::CommandRegistry& registry) {
  registry.register_handler(
      "database_select", with(Arg<std::string>{"sql"}, Arg<std::vector<Json>>{"params"})
                             .run([](Services& services, std::string sql,
                                     std::vector<Json> params) -> Outcome<bridge::JsonText> {
                               auto workers = workers_of(services);
                               if (!workers) return workers.failure();
                               // The reader writes the rows as JSON text: no object per row to
                               // build and walk again.
                               return request_query_objects_json(read_worker_sender(**workers),
                                                                 std::move(sql), std::move(params));
                             }));

  // The reply carries the write's change count and last row id together with a revision, so a
  // caller need not send database_revision after its own write.
  registry.register_handler("database_execute",
                            with(Arg<std::string>{"sql"}, Arg<std::vector<Json>>{"params"})
                                .run([](Services& services, std::string sql,
                                        std::vector<Json> params) -> Outcome<ExecuteReply> {
                                  auto workers = workers_of(services);
                                  if (!workers) return workers.failure();
                                  return request_execute(write_worker_sender(**workers),
                                                         std::move(sql), std::move(params));
                                }));

  // Each element is decoded by the RecordShape of DatabaseStatement, which marks both sql and
  // params as required: a statement without parameters still has to send an empty array. The reply
  // has one summed change count and no last row id.
  registry.register_handler(
      "database_execute_batch",
      with(Arg<std::vector<DatabaseStatement>>{"statements"})
          .run([](Services& services,
                  std::vector<DatabaseStatement> statements) -> Outcome<ExecuteBatchReply> {
            auto workers = workers_of(services);
            if (!workers) return workers.failure();
            return request_execute_batch(write_worker_sender(**workers), std::move(statements));
          }));

  // The time comes from the caller and is passed on as text; no clock is read here. Both arguments
  // travel to the writer in one FullTextRebuild record.
  registry.register_handler("database_rebuild_full_text",
                            with(Arg<std::string>{"now"}, Arg<bool>{"withBody"})
                                .run([](Services& services, std::string now,
                                        bool with_body) -> Outcome<FullTextRebuildReply> {
                                  auto workers = workers_of(services);
                                  if (!workers) return workers.failure();
                                  return rebuild_full_text(
                                      write_worker_sender(**workers),
                                      FullTextRebuild{std::move(now), with_body});
                                }));

  // Asks the write worker, whose execute and batch replies carry a revision too, and answers the
  // bare number instead of a record.
  registry.register_handler("database_revision",
                            with().run([](Services& services) -> Outcome<std::uint64_t> {
                              auto workers = workers_of(services);
                              if (!workers) return workers.failure();
                              return request_revision(write_worker_sender(**workers));
                            }));

  // Both the workers and the store are checked before the reset starts, so when either is missing
  // the command fails with nothing yet reset. It is the one handler here that passes on the whole
  // set of workers and not a single sender.
  registry.register_handler("factory_reset", with().run([](Services& services) -> Outcome<Done> {
    auto workers = workers_of(services);
    if (!workers) return workers.failure();
    auto store = store_of(services);
    if (!store) return store.failure();
    return factory_reset(**workers, **store);
  }));
}

// These three need only the secure store, so they do not depend on the database workers being
// there.
void register_secure_store_commands(bridge::CommandRegistry& registry) {
  // The optional inside the Outcome keeps two cases apart: an empty optional is a successful
  // answer without a value, while a failure means the store was missing or the read went wrong.
  registry.register_handler(
      "secure_store_get",
      with(Arg<std::string>{"key"})
          .run([](Services& services, std::string key) -> Outcome<std::optional<std::string>> {
            auto store = store_of(services);
            if (!store) return store.failure();
            return secure_store_get_command(**store, key);
          }));
  registry.register_handler(
      "secure_store_set",
      with(Arg<std::string>{"key"}, Arg<std::string>{"value"})
          .run([](Services& services, std::string key, std::string value) -> Outcome<Done> {
            auto store = store_of(services);
            if (!store) return store.failure();
            return secure_store_set_command(**store, key, value);
          }));
  registry.register_handler(
      "secure_store_remove",
      with(Arg<std::string>{"key"}).run([](Services& services, std::string key) -> Outcome<Done> {
        auto store = store_of(services);
        if (!store) return store.failure();
        return secure_store_remove_command(**store, key);
      }));
}

// None of these handlers touches Services, so they work without database workers or a secure
// store. What they share is the folder lookup, which has to succeed before any blob is read or
// written.
void register_blob_commands(bridge::CommandRegistry& registry) {
  // The lambda names no return type, so both returns must deduce to the same one. That is why the
  // failure is spelled out as Outcome<Done>, the type blob_put gives; a bare fail(...) would not
  // compile.
  registry.register_handler("blob_put", with(WholeRequest{}).run([](Services&, RawRequest request) {
    auto store = library_blobs();
    if (!store) return Outcome<Done>(fail(store.error()));
    return blob_put(store.value(), std::move(request));
  }));
  // The bytes are moved into a RawReply, not encoded as JSON. The error is wrapped again because
  // the Outcome changes its value type on the way.
  registry.register_handler(
      "blob_get",
      with(Arg<std::string>{"id"}).run([](Services&, std::string id) -> Outcome<RawReply> {
        auto store = library_blobs();
        if (!store) return fail(store.error());
        auto bytes = blob_get(store.value(), id);
        if (!bytes) return fail(bytes.error());
        return RawReply{std::move(bytes).value()};
      }));
  // A folder that cannot be found is a failure and not false, so false is never the answer to a
  // broken path.
  registry.register_handler(
      "blob_has", with(Arg<std::string>{"id"}).run([](Services&, std::string id) -> Outcome<bool> {
        auto store = library_blobs();
        if (!store) return fail(store.error());
        return blob_has(store.value(), id);
      }));
  // The return type is deduced here as in blob_put, hence the explicit Outcome<Done> on the
  // failing path.
  registry.register_handler("blob_delete",
                            with(Arg<std::string>{"id"}).run([](Services&, std::string id) {
                              auto store = library_blobs();
                              if (!store) return Outcome<Done>(fail(store.error()));
                              return blob_delete(store.value(), id);
                            }));
  registry.register_handler("blob_list",
                            with().run([](Services&) -> Outcome<std::vector<std::string>> {
                              auto store = library_blobs();
                              if (!store) return fail(store.error());
                              return blob_list(store.value());
                            }));
  // Takes the id and iv in the form blob_seal's reply gives them, plus a key, and answers raw
  // bytes as blob_get does.
  registry.register_handler(
      "blob_open",
      with(Arg<std::string>{"id"}, Arg<std::string>{"key"}, Arg<std::string>{"iv"})
          .run([](Services&, std::string id, std::string key, std::string iv) -> Outcome<RawReply> {
            auto store = library_blobs();
            if (!store) return fail(store.error());
            auto opened = blob_open(store.value(), id, key, iv);
            if (!opened) return fail(opened.error());
            return RawReply{std::move(opened).value()};
          }));
  // Takes the whole request like blob_put, but answers a record with the id and iv. The key
  // blob_open also asks for is not in that reply, so the caller must have it from elsewhere.
  registry.register_handler(
      "blob_seal",
      with(WholeRequest{}).run([](Services&, RawRequest request) -> Outcome<SealedBlob> {
        auto store = library_blobs();
        if (!store) return fail(store.error());
        return blob_seal(store.value(), std::move(request));
      }));
}

}  // namespace

// Only adds handlers under distinct names; no worker, store or folder is looked up until a command
// runs. A new storage command belongs in the group whose resources it needs.
void register_storage_commands(bridge::CommandRegistry& registry) {
  register_sql_commands(registry);
  register_secure_store_commands(registry);
  register_blob_commands(registry);
}

}  // namespace tarno
