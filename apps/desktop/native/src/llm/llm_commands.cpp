/*
 * Binds the command names the pages call to the functions that manage model files, downloads and
 * the language-model worker. Handlers that need the models folder ask for it when they run, and
 * none keeps state of its own: calls share only the LlmState in Services and the files on disk.
 * Foreseen failures return as an Outcome, whereas a download's progress and result arrive later as
 * events. A running download blocks a change of selection, because progress is worked out from the
 * selected preset.
 */
#include "llm/llm_commands.h"

#include "download/download_records.h"

#include <exception>

#include "bridge/handler.h"
#include "bridge/registry.h"
#include "bridge/services.h"
#include "download/models_folder.h"
#include "llm/hardware_probe.h"
#include "llm/llm_download.h"
#include "llm/llm_records.h"
#include "llm/model_groups.h"
#include "llm/worker_supervisor.h"

namespace tarno {

inline constexpr const char* kWaitForDownload =
    "Wait for the current model download to finish or cancel it first.";

// Reads everything afresh: the selection once, one stat per preset, then the progress, which reads
// the selection again and stats the partial file. No digest is computed here, so repeated polling
// does not hash model files.
LlmModels llm_models_reply(const LlmState& llm, const std::filesystem::path& root) {
  LlmModels reply;
  reply.selected = std::string(selected_llm_preset(root).id);
  for (const auto& p : llm_presets())
    reply.models.push_back(LlmModelEntry{
        std::string(p.id), std::string(p.label), std::string(p.detail), std::string(p.parameters),
        p.bytes, p.estimated_ram_bytes, std::string(p.license), llm_model_installed(root, p)});
  reply.download_status = llm_download_progress(llm, root);
  return reply;
}

void register_llm_commands(bridge::CommandRegistry& registry) {
  using namespace bridge;

  // True means the installed copy was set aside, and false means there was nothing to set aside.
  // Both count as success.
  registry.register_handler(
      "backup_ai_model_group",
      with(Arg<std::string>{"group"}).run([](Services& s, std::string group) -> Outcome<bool> {
        return backup_model_group(models_root_dir(), group, s.llm);
      }));
  registry.register_handler(
      "rollback_ai_model_group",
      with(Arg<std::string>{"group"}).run([](Services& s, std::string group) -> Outcome<Done> {
        return rollback_model_group(models_root_dir(), group, s.llm);
      }));
  registry.register_handler(
      "delete_ai_model_group",
      with(Arg<std::string>{"group"}).run([](Services& s, std::string group) -> Outcome<Done> {
        return delete_model_group(models_root_dir(), group, s.llm);
      }));
  registry.register_handler("ai_model_rollback_status", with().run([](Services&) {
    return model_rollback_status(models_root_dir());
  }));

  registry.register_handler("llm_models", with().run([](Services& s) {
    return llm_models_reply(s.llm, models_root_dir());
  }));
  // "ready" says only that a regular file exists at the selected preset's path; llm_verify_model
  // is the command that checks its content. The root is fetched once so that the selection and the
  // file come from the same folder.
  registry.register_handler("llm_status", with().run([](Services&) {
    auto root = models_root_dir();
    return std::string(llm_model_installed(root, selected_llm_preset(root)) ? "ready"
                                                                            : "needs-download");
  }));
  registry.register_handler("llm_model_id", with().run([](Services&) {
    return llm_model_id(selected_llm_preset(models_root_dir()));
  }));
  // The size comes from the preset table, not from the disk, so it is known before anything is
  // downloaded.
  registry.register_handler("llm_model_bytes", with().run([](Services&) {
    return selected_llm_preset(models_root_dir()).bytes;
  }));
  registry.register_handler(
      "llm_select_model",
      with(Arg<std::string>{"id"}).run([](Services& s, std::string id) -> Outcome<Done> {
        // llm_download_progress finds the partial file through the selected preset. A change in
        // mid-download would make it report another model's file.
        if (s.llm.download.active.load()) return fail(kWaitForDownload);
        // The worker stops before the choice is written, so that it does not keep running on the
        // old model once the new one is recorded.
        stop_llm_worker(s.llm);
        auto saved = save_llm_selection(models_root_dir(), id);
        if (!saved) return saved.failure();
        return Done{};
      }));
  // Done means the request was taken, not that a download began: a second call during a download
  // changes nothing, and a failure to start the thread is reported as an error event.
  registry.register_handler("llm_download_model", with().run([](Services& s) {
    start_llm_download(s.llm, s.events, models_root_dir());
    return Done{};
  }));
  registry.register_handler("llm_download_status", with().run([](Services& s) {
    return llm_download_progress(s.llm, models_root_dir());
  }));
  // Only raises the flag that the running download watches; the cancelled outcome follows as an
  // event. With no download running this has no lasting effect, since the next start clears the
  // flag.
  registry.register_handler("llm_cancel_download", with().run([](Services& s) {
    s.llm.download.cancel_requested.store(true);
    return Done{};
  }));
  // The worker commands run on the blocking pool: a write can wait for a worker that is still
  // loading its model, and that must never stall the windows.
  registry.register_handler("llm_warm", with().run([](Services& s) -> Outcome<Done> {
    return ensure_llm_worker(s.llm, s.events, s.clock, models_root_dir());
  }));
  registry.register_handler(
      "llm_transform",
      with(Arg<std::string>{"id"}, Arg<std::string>{"system"}, Arg<std::string>{"user"},
           Arg<std::uint64_t>{"maxOutputTokens"})
          .run([](Services& s, std::string id, std::string system, std::string user,
                  std::uint64_t budget) -> Outcome<Done> {
            // GenerateRequest is filled by position and its first three members are all strings,
            // so swapping two of them would still compile and send the wrong prompt.
            return submit_llm_generation(
                s.llm, s.events, s.clock, models_root_dir(),
                GenerateRequest{std::move(id), std::move(system), std::move(user), budget});
          }));
  registry.register_handler(
      "llm_cancel",
      with(Arg<std::string>{"id"}).run([](Services& s, std::string id) -> Outcome<Done> {
        return send_worker_request(s.llm, s.clock, WorkerRequest{CancelRequest{std::move(id)}});
      }));
  registry.register_handler("llm_hardware_profile",
                            with().run([](Services&) { return probe_llm_hardware(); }));
  registry.register_handler(
      "llm_verify_model", with().run([](Services&) -> Outcome<ModelFileStatus> {
        // Turns an exception from reading or hashing the file into an ordinary failure reply with
        // its text.
        try {
          auto root = models_root_dir();
          const LlmPreset& preset = selected_llm_preset(root);
          return file_matches_sha256(root, std::string(preset.file), preset.sha256);
        } catch (const std::exception& e) {
          return fail(std::string("The verification task could not be run: ") + e.what());
        }
      }));
}

}  // namespace tarno
