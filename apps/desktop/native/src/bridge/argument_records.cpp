// Decoding of the tagged mutation batch and writing of the records the core sends back.
#include "bridge/argument_records.h"

namespace tarno::bridge {

Outcome<MutationBatch> Decode<MutationBatch>::from(const ArgValue& v) {
  if (v.kind != ArgValue::Kind::Object) {
    return fail(invalid_type(v, "internally tagged enum MutationBatch"));
  }
  const ArgValue* kind = v.find("kind");
  if (kind == nullptr) return fail(missing_field("kind"));
  if (kind->kind != ArgValue::Kind::String) return fail(invalid_type(*kind, "variant identifier"));
  // The variant's fields sit beside the tag; the tag itself is an unknown key to them.
  if (kind->text == "setPinned") {
    auto change = detail::decode_object<SetPinned>(v);
    if (!change) return change.failure();
    return MutationBatch{std::move(*change)};
  }
  if (kind->text == "moveToTrash") {
    auto change = detail::decode_object<MoveToTrash>(v);
    if (!change) return change.failure();
    return MutationBatch{std::move(*change)};
  }
  if (kind->text == "restore") {
    auto change = detail::decode_object<RestoreClips>(v);
    if (!change) return change.failure();
    return MutationBatch{std::move(*change)};
  }
  return fail(unknown_variant(kind->text, "one of `setPinned`, `moveToTrash`, `restore`"));
}

void encode_fields(ObjectWriter& out, const HudMessage& m) {
  out.field("kind", m.kind)
      .field("title", m.title)
      .field("detail", m.detail)
      .field("icon", m.icon)
      .field("clip", m.clip)
      .field("timeoutMs", m.timeout_ms)
      .field("seq", m.seq);
}

void encode_fields(ObjectWriter& out, const TrayUpdateState& s) {
  out.field("status", s.status)
      .field("currentVersion", s.current_version)
      .field("version", s.version)
      .field("progress", s.progress)
      .field("error", s.error);
}

void encode_fields(ObjectWriter& out, const LibraryTarget& t) {
  out.field("collectionId", t.collection_id).field("search", t.search).field("stack", t.stack);
}

}  // namespace tarno::bridge
