/*
 * Gives the bridge its two commands on the on-device embedding model, one answering with a vector
 * and one with labels; both work through the single embedding slot of the process. Each command
 * records the use of the model, finds its folder, and turns an exception from the work into a
 * failed Outcome. Two other paths empty that same slot: the release callback when the model group
 * changes, and a background thread once the model has been idle.
 */
#include "ai_runtime/ai_runtime_commands.h"

#include <exception>
#include <string>

#include "ai_runtime/embedding_runtime.h"
#include "ai_runtime/label_classification.h"
#include "bridge/handler.h"
#include "bridge/registry.h"
#include "core/diagnostic_log.h"
#include "core/threads.h"
#include "download/model_group_users.h"
#include "download/models_folder.h"

namespace tarno {

void register_ai_runtime_commands(bridge::CommandRegistry& registry) {
  using namespace bridge;
  // A model replaced, deleted or rolled back must never be answered by the one still loaded, nor
  // its labels scored against the other model's prototypes.
  add_model_group_release([](std::string_view group) {
    // The callback receives the name of the group concerned; a release of another group leaves the
    // slot loaded.
    if (group == "embeddings") embedding_slot().unload_all();
  });
  registry.register_handler(
      "embed_search_text",
      with(Arg<std::string>{"text"}, OptionalArg<std::string>{"kind"})
          .run([](Services& services, std::string text,
                  std::optional<std::string>) -> Outcome<Embedding> {
            // Passages and queries are embedded alike: the model takes no prefix.
            record_model_use("embeddings");
            const auto folder = embedding_model_dir();
            try {
              return embed_text(folder, text, services.clock);
            } catch (...) {
              return fail("Embedding task failed: " + describe_exception(std::current_exception()));
            }
          }));
  registry.register_handler(
      "classify_text",
      with(Arg<std::string>{"text"})
          .run([](Services& services, std::string text) -> Outcome<ClassifyResult> {
            record_model_use("embeddings");
            const auto folder = embedding_model_dir();
            try {
              return classify_with_label_prototypes(folder, text, services.clock);
            } catch (...) {
              return fail("Classification task failed: " +
                          describe_exception(std::current_exception()));
            }
          }));
}

void start_ai_idle_reaper(const Clock& clock) {
  // The thread keeps a reference to `clock`, so the clock must outlive it. Checking every 30 s
  // against a limit of 300 s, it unloads the model some 300 to 330 s after the last use.
  const Status started = thread_registry().run("tarno-ai-idle", [&clock] {
    while (rest_unless_stopped(kAiReaperPeriod)) embedding_slot().unload_if_idle(clock.now());
  });
  if (!started) log_diagnostic("ai", started.error());
}

}  // namespace tarno
