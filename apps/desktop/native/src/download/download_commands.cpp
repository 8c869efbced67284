/*
 * Connects the model-file commands the pages call to the functions that work on the models folder.
 * Each handler finds the folder anew through models_root_dir, so no state is shared between calls.
 * Paths from the pages pass validate_model_relative_path before they are joined to the folder,
 * either here or inside write_model_file. Downloads and verification also turn exceptions into
 * ordinary failures, and a download sends progress events while it runs.
 */
#include "download/download_commands.h"

#include <exception>
#include <vector>

#include "bridge/events.h"
#include "bridge/handler.h"
#include "bridge/registry.h"
#include "bridge/services.h"
#include "download/download_records.h"
#include "download/verified_download.h"

namespace tarno {

void register_download_commands(bridge::CommandRegistry& registry) {
  using namespace bridge;

  registry.register_handler(
      "write_ai_model_file",
      with(Arg<std::string>{"relativePath"}, Arg<std::string>{"contents"})
          .run([](Services&, std::string relative, std::string contents) -> Outcome<Done> {
            return write_model_file(models_root_dir(), relative, contents);
          }));

  registry.register_handler("ai_model_install_status", with().run([](Services&) {
    return model_install_status(models_root_dir());
  }));

  registry.register_handler("ai_model_source", with().run([](Services&) {
    return model_source_host(model_source_base());
  }));

  registry.register_handler("ai_model_disk_usage", with().run([](Services&) {
    return model_disk_usage(models_root_dir());
  }));

  registry.register_handler(
      "download_ai_model_file",
      with(Arg<std::string>{"relativePath"}, Arg<std::string>{"url"}, Arg<std::string>{"sha256"})
          .run([](Services& services, std::string relative, std::string url,
                  std::string sha256) -> Outcome<Done> {
            // The rest of the handler joins the normalised path to the root, while events keep the
            // spelling the page sent so that it can match them to its request.
            auto normal = validate_model_relative_path(relative);
            if (!normal) return normal.failure();
            try {
              // The null last field means no cancel flag, so this download runs until it succeeds
              // or fails.
              DownloadRequest request{url, models_root_dir() / *normal, sha256, 0, {}, nullptr};
              // Capturing by reference works because download_verified_file calls the sink only
              // while it is running, when these locals still exist.
              DownloadSink sink = [&](const DownloadReport& report) {
                AiModelProgress progress{relative, report.verifying ? 0 : report.received,
                                         report.verifying ? 0 : report.total, report.verifying};
                (void)emit_all(services.events, event::kAiModelProgress, progress);
              };
              auto end = download_verified_file(request, sink);
              if (!end) return end.failure();
              return Done{};
            } catch (...) {
              return fail("The download task could not be run: " +
                          describe_exception(std::current_exception()));
            }
          }));

  registry.register_handler(
      "verify_ai_models",
      with(Arg<std::vector<ExpectedFile>>{"files"})
          .run([](Services&,
                  std::vector<ExpectedFile> files) -> Outcome<std::vector<ModelFileStatus>> {
            // Backslashes are separators to the pages; this file system needs them as slashes.
            std::vector<std::string> paths;
            // Every path is checked before the first file is hashed, so one invalid path fails the
            // whole call without any disk work.
            for (const auto& file : files) {
              auto normal = validate_model_relative_path(file.relative_path);
              if (!normal) return normal.failure();
              paths.push_back(*normal);
            }
            try {
              auto root = models_root_dir();
              std::vector<ModelFileStatus> statuses;
              statuses.reserve(files.size());
              for (std::size_t i = 0; i < files.size(); ++i) {
                statuses.push_back(file_matches_sha256(root, paths[i], files[i].sha256));
                // The status was filled with the normalised path; the page gets its own spelling
                // back, such as one with backslashes.
                statuses.back().relative_path = files[i].relative_path;
              }
              return statuses;
            } catch (...) {
              return fail("The verification task could not be run: " +
                          describe_exception(std::current_exception()));
            }
          }));
}

}  // namespace tarno
