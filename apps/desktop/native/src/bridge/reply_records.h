// The reply records of commands whose areas are not built yet, each with its keys in order. Each
// moves into its area's folder when that area lands, as storage's did.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/encode.h"

namespace tarno::bridge {

// prepare_drag_image, prepare_drag_file
struct DragFile {
  std::string path;
  std::string icon;
};
inline void encode_fields(ObjectWriter& out, const DragFile& r) {
  out.field("path", r.path).field("icon", r.icon);
}

// backup_archive_restore_blobs
struct RestoredBlobs {
  std::uint32_t written = 0;
  std::uint32_t present = 0;
};
inline void encode_fields(ObjectWriter& out, const RestoredBlobs& r) {
  out.field("written", r.written).field("present", r.present);
}

// backup_blob_digests (one per blob)
struct BlobDigest {
  std::uint64_t size = 0;
  std::string sha256;
};
inline void encode_fields(ObjectWriter& out, const BlobDigest& r) {
  out.field("size", r.size).field("sha256", r.sha256);
}

// llm_verify_model, verify_ai_models (one per file)
struct ModelFileCheck {
  std::string relative_path;
  bool present = false;
  bool ok = false;
  std::uint64_t bytes = 0;
};
inline void encode_fields(ObjectWriter& out, const ModelFileCheck& r) {
  out.field("relativePath", r.relative_path)
      .field("present", r.present)
      .field("ok", r.ok)
      .field("bytes", r.bytes);
}

// mcp_agent_files (one per agent)
struct AgentFile {
  std::string id;
  std::string path;
  bool installed = false;
  std::optional<std::string> contents;
  std::optional<std::string> error;
};
inline void encode_fields(ObjectWriter& out, const AgentFile& r) {
  out.field("id", r.id)
      .field("path", r.path)
      .field("installed", r.installed)
      .field("contents", r.contents)
      .field("error", r.error);
}

// list_mac_intent_requests (one per request)
struct IntentRequest {
  std::string file;
  std::string action;
  nlohmann::json arguments;
};
inline void encode_fields(ObjectWriter& out, const IntentRequest& r) {
  out.field("file", r.file).field("action", r.action).field("arguments", r.arguments);
}

// take_pending_explorer_requests (one per request)
struct PendingExplorerRequest {
  std::uint64_t id = 0;
  std::string kind;
  std::string payload;
};
inline void encode_fields(ObjectWriter& out, const PendingExplorerRequest& r) {
  out.field("id", r.id).field("kind", r.kind).field("payload", r.payload);
}

}  // namespace tarno::bridge
