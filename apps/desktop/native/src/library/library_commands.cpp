// Handlers of the library commands: each decodes its arguments, runs its operation (the database
// waits happen on the blocking pool, never the main thread) and answers its reply record.
#include "library/library_commands.h"

#include "library/library_mutations.h"
#include "library/library_reads.h"
#include "library/library_search.h"

namespace tarno {
namespace {

using bridge::Arg;
using bridge::with;

// Connects command names to the library's operations. Registration hands the registry one handler
// per command; when a command arrives its handler receives the decoded arguments and, except for
// cancelling a search, passes a small lambda to with_workers. That checks that the database
// workers exist, runs the lambda with them and returns its Outcome unchanged, so handlers need no
// check of their own.
template <typename T>
struct ValueOf;
// Takes the T out of Outcome<T>, so with_workers can name its return type from the operation
// alone. Just this form is defined; an operation returning anything other than an Outcome does not
// compile.
template <typename T>
struct ValueOf<Outcome<T>> {
  using type = T;
};

// Runs `operation` with the workers, or answers the stopped-worker text when the application has
// none.
template <typename Operation, typename T = typename ValueOf<
                                  std::invoke_result_t<Operation, const DatabaseWorkers&>>::type>
Outcome<T> with_workers(Services& services, Operation operation) {
  const auto& workers = services.state.database_workers;
  // Answered as an ordinary failure, so a command that arrives without workers gets an error reply
  // and the operation is not called.
  if (!workers) return fail(worker_stopped_error());
  // Called before with_workers returns and not kept, which is why the lambdas below may capture
  // their handler's arguments by reference.
  return operation(*workers);
}

}  // namespace

// The command and argument names are matched as text, so changing one here means changing its
// callers too.
void register_library_commands(bridge::CommandRegistry& registry) {
  registry.register_handler(
      "library_page",
      with(Arg<LibraryQuery>{"query"}).run([](Services& services, LibraryQuery query) {
        return with_workers(services,
                            [&](const DatabaseWorkers& w) { return load_library_page(w, query); });
      }));
  registry.register_handler("library_total_count", with().run([](Services& services) {
    return with_workers(services, [](const DatabaseWorkers& w) { return library_total_count(w); });
  }));
  registry.register_handler(
      "app_bootstrap",
      with(Arg<std::string>{"surface"}).run([](Services& services, std::string surface) {
        return with_workers(services,
                            [&](const DatabaseWorkers& w) { return app_bootstrap(w, surface); });
      }));
  registry.register_handler(
      "clip_detail", with(Arg<std::string>{"id"}).run([](Services& services, std::string id) {
        return with_workers(services, [&](const DatabaseWorkers& w) { return clip_detail(w, id); });
      }));
  registry.register_handler("clip_card_previews",
                            with(Arg<std::vector<std::string>>{"ids"})
                                .run([](Services& services, std::vector<std::string> ids) {
                                  return with_workers(services, [&](const DatabaseWorkers& w) {
                                    // The ids can be moved out because with_workers calls the
                                    // operation at most once and the handler does not use them
                                    // afterwards.
                                    return clip_card_previews(w, std::move(ids));
                                  });
                                }));
  registry.register_handler("thumbnail_asset",
                            with(Arg<std::string>{"id"}, Arg<std::string>{"size"})
                                .run([](Services& services, std::string id, std::string size) {
                                  return with_workers(services, [&](const DatabaseWorkers& w) {
                                    return thumbnail_asset(w, id, size);
                                  });
                                }));
  registry.register_handler(
      "mutate_clips",
      with(Arg<MutationBatch>{"batch"}).run([](Services& services, MutationBatch batch) {
        return with_workers(services,
                            [&](const DatabaseWorkers& w) { return mutate_clips(w, batch); });
      }));
  registry.register_handler(
      "library_search",
      with(Arg<LibrarySearchQuery>{"query"}).run([](Services& services, LibrarySearchQuery query) {
        return with_workers(services,
                            [&](const DatabaseWorkers& w) { return library_search(w, query); });
      }));
  // Goes without with_workers, since cancelling needs the request's id alone; it therefore does
  // not fail for want of workers.
  registry.register_handler("cancel_search",
                            with(Arg<std::string>{"requestId"}).run([](Services&, std::string id) {
                              return cancel_search(id);
                            }));
}

}  // namespace tarno
