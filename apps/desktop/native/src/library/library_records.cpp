// Decoding of the tagged mutation batch and writing of the library's replies, keys in order.
#include "library/library_records.h"

namespace tarno {

// These are the keys RecordShape<LibraryCursor> requires, so a page's nextCursor can be sent back
// unchanged as the next query's cursor.
void encode_fields(bridge::ObjectWriter& out, const LibraryCursor& c) {
  out.field("copiedAt", c.copied_at).field("id", c.id);
}

// Used for the items of a page and, through LibraryItemDetail, for the detail reply: a key added
// here shows up in both.
void encode_fields(bridge::ObjectWriter& out, const LibraryItem& i) {
  out.field("id", i.id)
      .field("type", i.type)
      .field("preview", i.preview)
      .field("title", i.title)
      .field("meta", i.meta)
      .field("pinned", i.pinned)
      .field("sensitive", i.sensitive)
      .field("ephemeral", i.ephemeral)
      .field("expiresAt", i.expires_at)
      .field("collectionIds", i.collection_ids)
      .field("createdAt", i.created_at)
      .field("updatedAt", i.updated_at)
      .field("deletedAt", i.deleted_at)
      .field("blob", i.blob)
      .field("copiedAt", i.copied_at)
      .field("hasPlaceholders", i.has_placeholders);
}

// page_rows sets nextCursor and hasMore together, so its pages carry a cursor exactly when hasMore
// is true.
void encode_fields(bridge::ObjectWriter& out, const LibraryPage& p) {
  out.field("items", p.items)
      .field("nextCursor", p.next_cursor)
      .field("hasMore", p.has_more)
      .field("revision", p.revision);
}

// `concealed` counts the live clips whose own flag is written as `sensitive`.
void encode_fields(bridge::ObjectWriter& out, const LibraryCounts& c) {
  out.field("total", c.total)
      .field("pinned", c.pinned)
      .field("concealed", c.concealed)
      .field("trash", c.trash);
}

// The revision is found inside `page`; the counts beside it were read later and carry none of
// their own.
void encode_fields(bridge::ObjectWriter& out, const LibraryBootstrap& b) {
  out.field("surface", b.surface)
      .field("page", b.page)
      .field("counts", b.counts)
      .field("collectionCounts", b.collection_counts)
      .field("settings", b.settings);
}

void encode_fields(bridge::ObjectWriter& out, const ClipEnrichment& e) {
  out.field("ocrText", e.ocr_text)
      .field("ocrConfidence", e.ocr_confidence)
      .field("ocrScript", e.ocr_script)
      .field("translatedText", e.translated_text)
      .field("sourceLanguage", e.source_language)
      .field("targetLanguage", e.target_language)
      .field("labels", e.labels)
      .field("classificationConfidence", e.classification_confidence)
      .field("suggestedType", e.suggested_type)
      .field("suggestedTypeConfidence", e.suggested_type_confidence)
      .field("intent", e.intent)
      .field("link", e.link)
      .field("model", e.model)
      .field("updatedAt", e.updated_at);
}

// The item's fields are written straight into the detail object, not nested, so a new key here
// must not repeat one of theirs. The enrichment is nested, which keeps its updatedAt apart from
// the clip's.
void encode_fields(bridge::ObjectWriter& out, const LibraryItemDetail& d) {
  encode_fields(out, d.item);
  out.field("content", d.content).field("html", d.html).field("enrichment", d.enrichment);
}

void encode_fields(bridge::ObjectWriter& out, const CardPreview& p) {
  out.field("id", p.id).field("preview", p.preview);
  // Tests the optional, not the JSON inside it: a link that is set but holds JSON null is still
  // written.
  if (p.link) out.field("link", *p.link);
}

// `changed` may be lower than the number of ids sent, as unknown ids match no row. A clip already
// in the wanted state still counts, because the UPDATE does not test for it.
void encode_fields(bridge::ObjectWriter& out, const MutationResult& r) {
  out.field("changed", r.changed).field("revision", r.revision);
}

}  // namespace tarno

namespace tarno::bridge {
namespace {

// Object fields are found by key, array fields by position. The caller has already refused every
// other kind, so whatever is not an object here is an array.
template <typename Variant>
Outcome<MutationBatch> variant_from(const ArgValue& fields) {
  auto change = fields.kind == ArgValue::Kind::Object ? detail::decode_object<Variant>(fields)
                                                      : detail::decode_array<Variant>(fields);
  if (!change) return change.failure();
  return MutationBatch{std::move(*change)};
}

}  // namespace

// {"kind":"restore","ids":["a"]} and ["restore",["a"]] decode to the same batch.
Outcome<MutationBatch> Decode<MutationBatch>::from(const ArgValue& v) {
  const ArgValue* kind = nullptr;
  ArgValue rest;  // the array form's fields after the kind
  if (v.kind == ArgValue::Kind::Object) {
    kind = v.find("kind");
    if (kind == nullptr) return fail(missing_field("kind"));
  } else if (v.kind == ArgValue::Kind::Array) {
    if (v.items.empty()) return fail(missing_field("kind"));
    kind = &v.items.front();
    rest.kind = ArgValue::Kind::Array;
    // ["setPinned",["a"],true] leaves [["a"],true], which must match the field order in
    // RecordShape<SetPinned>: first ids, then pinned.
    rest.items.assign(v.items.begin() + 1, v.items.end());
  } else {
    return fail(invalid_type(v, "internally tagged enum MutationBatch"));
  }
  if (kind->kind != ArgValue::Kind::String) return fail(invalid_type(*kind, "variant identifier"));
  // In the object form the variant's fields sit beside the tag, which is an unknown key to them.
  const ArgValue& fields = v.kind == ArgValue::Kind::Object ? v : rest;
  // The names match exactly, case included. A new kind needs a branch here, its name in the
  // refusal below, an alternative in MutationBatch and a branch in mutate_clips, whose last else
  // takes whatever remains for RestoreClips.
  if (kind->text == "setPinned") return variant_from<SetPinned>(fields);
  if (kind->text == "moveToTrash") return variant_from<MoveToTrash>(fields);
  if (kind->text == "restore") return variant_from<RestoreClips>(fields);
  return fail(unknown_variant(kind->text, "one of `setPinned`, `moveToTrash`, `restore`"));
}

}  // namespace tarno::bridge
