/*
 * Runs the selected preset's download on a background thread and reports it in two ways: as
 * events, and as atomic counters in LlmState that can be polled. start_llm_download claims the
 * `active` flag, resets the counters and starts the thread; run_llm_download does the transfer,
 * releases the flag and sends the final event. llm_download_progress combines the counters with
 * what is on disk, so it also gives useful figures when no download has run since the program
 * started.
 */
#include "llm/llm_download.h"

#include <sys/stat.h>

#include <mutex>

#include "bridge/encode.h"
#include "bridge/events.h"
#include "core/threads.h"
#include "llm/llm_records.h"

namespace fs = std::filesystem;

namespace tarno {

namespace {

void emit_event(EventSink& events, const LlmDownloadEvent& event) {
  (void)bridge::emit_all(events, bridge::event::kLlmModelProgress, event);
}

}  // namespace

void start_llm_download(LlmState& llm, EventSink& events, const fs::path& root,
                        DownloadLimits limits) {
  auto& status = llm.download;
  // The exchange tests and claims in one step, so of two simultaneous calls only one gets past
  // this line. From here on, each way out must clear the flag again.
  if (status.active.exchange(true)) return;
  const LlmPreset& preset = selected_llm_preset(root);
  status.cancel_requested.store(false);
  status.received.store(0);
  status.total.store(preset.bytes);
  status.verifying.store(false);
  // The root is copied because the caller's path may be a temporary. The preset can be held by
  // reference since it lives in a static table, but llm and events must outlive the thread.
  const Status started = thread_registry().run("tarno-llm-fetch", [&llm, &events, root, &preset,
                                                                   limits](std::stop_token stop) {
    // The application's end cancels the download as the user would; its part stays for
    // the next start to resume.
    const std::stop_callback cancel(stop, [&llm] { llm.download.cancel_requested.store(true); });
    run_llm_download(llm, events, root, preset, limits);
  });
  // Without a thread, run_llm_download never runs, so the flag is released and the final event
  // sent here.
  if (!started) {
    status.active.store(false);
    emit_event(events, {LlmDownloadEvent::Phase::Error, 0, 0, started.error()});
  }
}

void run_llm_download(LlmState& llm, EventSink& events, const fs::path& root,
                      const LlmPreset& preset, DownloadLimits limits) {
  auto& status = llm.download;
  LlmDownloadEvent outcome{LlmDownloadEvent::Phase::Done, 0, 0, {}};
  // A missing file with no pinned digest ends at once, before any request is made.
  if (!llm_model_installed(root, preset) && preset.sha256.empty()) {
    outcome = {LlmDownloadEvent::Phase::Error, 0, 0, kPresetNotPinned};
  } else {
    // The request carries the address of the cancel flag, not its value, so a cancel raised later
    // reaches a transfer already under way.
    DownloadRequest request{std::string(preset.url),
                            root / fs::path(preset.file),
                            std::string(preset.sha256),
                            preset.bytes,
                            limits,
                            &status.cancel_requested};
    DownloadSink sink = [&](const DownloadReport& report) {
      if (report.verifying) {
        status.verifying.store(true);
        emit_event(events, {LlmDownloadEvent::Phase::Verifying, 0, 0, {}});
        return;
      }
      status.received.store(report.received);
      status.total.store(report.total);
      emit_event(events, {LlmDownloadEvent::Phase::Progress, report.received, report.total, {}});
    };
    auto end = download_verified_file(request, sink);
    if (!end)
      outcome = {LlmDownloadEvent::Phase::Error, 0, 0, end.error()};
    else if (*end == DownloadEnd::Cancelled)
      outcome = {LlmDownloadEvent::Phase::Cancelled, 0, 0, {}};
  }
  // The flag drops before the final event goes out, so a listener that starts a new download on
  // receiving it is not turned away.
  status.active.store(false);
  status.verifying.store(false);
  emit_event(events, outcome);
}

ModelDownloadStatus llm_download_progress(const LlmState& llm, const fs::path& root) {
  const auto& status = llm.download;
  const LlmPreset& preset = selected_llm_preset(root);
  auto part = root / fs::path(preset.file);
  part += ".part";
  std::uint64_t on_disk = 0;
  struct stat info {};
  if (::stat(part.c_str(), &info) == 0) on_disk = static_cast<std::uint64_t>(info.st_size);
  // After a restart the counters are zero. With a 40,000,000-byte partial file and the lite
  // preset, received is max(40,000,000, 0) and total is max(0, preset.bytes), so the page can show
  // how far the earlier attempt got.
  return ModelDownloadStatus{status.active.load(), std::max(on_disk, status.received.load()),
                             std::max(status.total.load(), preset.bytes), status.verifying.load()};
}

}  // namespace tarno
