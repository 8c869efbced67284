// The argument and reply records of the model-file commands, with how each is decoded or written.
#pragma once

#include <string>

#include "bridge/decode.h"
#include "bridge/encode.h"
#include "download/models_folder.h"
#include "download/verified_download.h"

namespace tarno {

// A model file and the digest it must have.
struct ExpectedFile {
  // Kept as the page sent it; the verify command normalises a separate copy.
  std::string relative_path;
  // Hex digits; digest_matches ignores their case and any surrounding blanks.
  std::string sha256;
};

// The payload of "ai-model://progress".
struct AiModelProgress {
  std::string relative_path;
  // Bytes on disk so far, including those kept from an earlier attempt. Both counts are 0 in the
  // verifying report.
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  // Set once the body is complete, just before the digest is compared.
  bool verifying = false;
};

// The key strings are what the pages read, so renaming a member is harmless but renaming a key is
// not.
inline void encode_fields(bridge::ObjectWriter& out, const AiModelProgress& r) {
  out.field("relativePath", r.relative_path)
      .field("received", r.received)
      .field("total", r.total)
      .field("verifying", r.verifying);
}
inline void encode_fields(bridge::ObjectWriter& out, const ModelFileStatus& r) {
  out.field("relativePath", r.relative_path)
      .field("present", r.present)
      .field("ok", r.ok)
      .field("bytes", r.bytes);
}
inline void encode_fields(bridge::ObjectWriter& out, const ModelInstallStatus& r) {
  out.field("root", r.root)
      .field("installed", r.installed)
      .field("installedFiles", r.installed_files)
      .field("requiredFiles", r.required_files)
      .field("installedRelease", r.installed_release);
}
// Used for the nested "groups" object of ModelDiskUsage; the keys equal the names in kModelGroups.
inline void encode_fields(bridge::ObjectWriter& out, const ModelGroupSizes& r) {
  out.field("embeddings", r.embeddings).field("ocr", r.ocr).field("llm", r.llm);
}
inline void encode_fields(bridge::ObjectWriter& out, const ModelDiskUsage& r) {
  out.field("root", r.root).field("groups", r.groups);
}

}  // namespace tarno

namespace tarno::bridge {

// Pairs each JSON key with the member it fills; both are marked required.
template <>
struct RecordShape<ExpectedFile> {
  static constexpr std::string_view name = "ExpectedFile";
  static constexpr auto fields =
      std::make_tuple(required("relativePath", &ExpectedFile::relative_path),
                      required("sha256", &ExpectedFile::sha256));
};

}  // namespace tarno::bridge
