// The reply and event records of the language-model commands, and how each is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/encode.h"
#include "download/verified_download.h"
#include "llm/llm_download.h"

namespace tarno {

// The payload of "llm-model://progress", tagged by `phase`.
struct LlmDownloadEvent {
  // The phase decides which other members count: received and total go out only with Progress,
  // message only with Error. Elsewhere they are left at zero or empty and are not written.
  enum class Phase { Progress, Verifying, Done, Cancelled, Error };
  Phase phase = Phase::Done;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::string message;
};

// One row of the model list. The strings are copies of the preset table's text; only `installed`
// depends on the disk.
struct LlmModelEntry {
  std::string id;
  std::string label;
  std::string detail;
  std::string parameters;
  std::uint64_t bytes = 0;
  // An estimate taken from the preset table, not a measurement of this machine.
  std::uint64_t estimated_ram_bytes = 0;
  std::string license;
  bool installed = false;
};

struct LlmModels {
  // Holds a preset id, so it matches the `id` of one entry in `models`.
  std::string selected;
  std::vector<LlmModelEntry> models;
  ModelDownloadStatus download_status;
};

// Each flag tells whether a set-aside copy exists for that group, not whether the group is
// installed.
struct ModelRollbackStatus {
  bool embeddings = false;
  bool ocr = false;
  bool llm = false;
};

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a phase is added. Without a case, the event would go out with no phase at all.
inline void encode_fields(bridge::ObjectWriter& out, const LlmDownloadEvent& e) {
  switch (e.phase) {
    case LlmDownloadEvent::Phase::Progress:
      out.field("phase", std::string("progress"))
          .field("received", e.received)
          .field("total", e.total);
      break;
    case LlmDownloadEvent::Phase::Verifying:
      out.field("phase", std::string("verifying"));
      break;
    case LlmDownloadEvent::Phase::Done:
      out.field("phase", std::string("done"));
      break;
    case LlmDownloadEvent::Phase::Cancelled:
      out.field("phase", std::string("cancelled"));
      break;
    case LlmDownloadEvent::Phase::Error:
      out.field("phase", std::string("error")).field("message", e.message);
      break;
  }
}
inline void encode_fields(bridge::ObjectWriter& out, const ModelDownloadStatus& r) {
  out.field("active", r.active)
      .field("received", r.received)
      .field("total", r.total)
      .field("verifying", r.verifying);
}
// These strings are the names the pages read, in camel case where the member has underscores:
// estimated_ram_bytes becomes estimatedRamBytes. Renaming one breaks its readers without a compile
// error.
inline void encode_fields(bridge::ObjectWriter& out, const LlmModelEntry& r) {
  out.field("id", r.id)
      .field("label", r.label)
      .field("detail", r.detail)
      .field("parameters", r.parameters)
      .field("bytes", r.bytes)
      .field("estimatedRamBytes", r.estimated_ram_bytes)
      .field("license", r.license)
      .field("installed", r.installed);
}
inline void encode_fields(bridge::ObjectWriter& out, const LlmModels& r) {
  out.field("selected", r.selected)
      .field("models", r.models)
      .field("downloadStatus", r.download_status);
}
inline void encode_fields(bridge::ObjectWriter& out, const ModelRollbackStatus& r) {
  out.field("embeddings", r.embeddings).field("ocr", r.ocr).field("llm", r.llm);
}

}  // namespace tarno
