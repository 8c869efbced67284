// The language-model download: one thread at a time, guarded by LlmState's `active`; progress,
// the verifying step and exactly one final outcome go out as "llm-model://progress".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "download/verified_download.h"
#include "llm/presets.h"
#include "state/app_state.h"

namespace tarno {

class EventSink;

// The download status the pages poll.
struct ModelDownloadStatus {
  bool active = false;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  bool verifying = false;
};

// Starts the selected preset's download on a thread of its own unless one runs. Answers at once.
void start_llm_download(LlmState& llm, EventSink& events, const std::filesystem::path& root,
                        DownloadLimits limits = {});
// The body of the download thread, for `preset` into `root`.
void run_llm_download(LlmState& llm, EventSink& events, const std::filesystem::path& root,
                      const LlmPreset& preset, DownloadLimits limits);
// The stored counts, with the partial file's size and the preset's size as floors.
ModelDownloadStatus llm_download_progress(const LlmState& llm, const std::filesystem::path& root);

}  // namespace tarno
