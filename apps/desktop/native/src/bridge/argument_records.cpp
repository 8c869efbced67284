// Writing of the argument records that the core also sends back.
#include "bridge/argument_records.h"

namespace tarno::bridge {

// The keys repeat those in RecordShape<HudMessage>, so a written message can be decoded again; a
// renamed key has to change in both places.
void encode_fields(ObjectWriter& out, const HudMessage& m) {
  out.field("kind", m.kind)
      .field("title", m.title)
      .field("detail", m.detail)
      .field("icon", m.icon)
      .field("clip", m.clip)
      .field("timeoutMs", m.timeout_ms)
      .field("seq", m.seq);
}

// `current_version` travels as "currentVersion", the spelling its RecordShape requires.
void encode_fields(ObjectWriter& out, const TrayUpdateState& s) {
  out.field("status", s.status)
      .field("currentVersion", s.current_version)
      .field("version", s.version)
      .field("progress", s.progress)
      .field("error", s.error);
}

// All three members are optionals; the key for `collection_id` is "collectionId".
void encode_fields(ObjectWriter& out, const LibraryTarget& t) {
  out.field("collectionId", t.collection_id).field("search", t.search).field("stack", t.stack);
}

}  // namespace tarno::bridge
