// The library's records: what its commands take (queries, cursors, mutation batches) and what they
// answer (items, pages, counts, detail, card previews), with how each is decoded and written.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/decode.h"
#include "bridge/encode.h"

namespace tarno {

// ---- arguments ----

// The position after the last clip of a library page.
struct LibraryCursor {
  std::string copied_at;
  std::string id;
};

struct LibraryQuery {
  std::optional<LibraryCursor> cursor;
  std::optional<std::uint32_t> limit;
  std::optional<std::vector<std::string>> types;
  std::optional<bool> pinned;
  std::optional<std::string> collection_id;
  std::optional<bool> include_deleted;
};

struct LibrarySearchQuery {
  std::string request_id;
  std::string text;
  std::optional<LibraryCursor> cursor;
  std::optional<std::uint32_t> offset;
  std::optional<std::uint32_t> limit;
  std::optional<std::vector<std::string>> types;
  std::optional<bool> pinned;
  std::optional<std::string> collection_id;
};

// A change of several clips at once, tagged by `kind`.
struct SetPinned {
  std::vector<std::string> ids;
  bool pinned = false;
};
struct MoveToTrash {
  std::vector<std::string> ids;
  std::string deleted_at;  // keeps its snake_case key
};
struct RestoreClips {
  std::vector<std::string> ids;
};
struct MutationBatch {
  std::variant<SetPinned, MoveToTrash, RestoreClips> change;
};

// ---- replies ----

// One clip in list form: never its content.
struct LibraryItem {
  std::string id;
  std::string type;
  std::string preview;
  std::string title;
  nlohmann::json meta = nlohmann::json::object();
  bool pinned = false;
  bool sensitive = false;
  bool ephemeral = false;
  std::optional<std::string> expires_at;
  std::vector<std::string> collection_ids;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> deleted_at;
  nlohmann::json blob;  // null when absent
  std::string copied_at;
  bool has_placeholders = false;
};

struct LibraryPage {
  std::vector<LibraryItem> items;
  std::optional<LibraryCursor> next_cursor;
  bool has_more = false;
  std::uint64_t revision = 0;
};

struct LibraryCounts {
  std::uint64_t total = 0;
  std::uint64_t pinned = 0;
  std::uint64_t concealed = 0;
  std::uint64_t trash = 0;
};

struct LibraryBootstrap {
  std::string surface;
  LibraryPage page;
  LibraryCounts counts;
  std::map<std::string, std::uint64_t> collection_counts;
  nlohmann::json settings;  // null when there are none
};

// The AI enrichment row of a clip; every key is written, null where the column is.
struct ClipEnrichment {
  std::optional<std::string> ocr_text;
  std::optional<double> ocr_confidence;
  std::optional<std::string> ocr_script;
  std::optional<std::string> translated_text;
  std::optional<std::string> source_language;
  std::optional<std::string> target_language;
  nlohmann::json labels = nlohmann::json::array();
  std::optional<double> classification_confidence;
  std::optional<std::string> suggested_type;
  std::optional<double> suggested_type_confidence;
  std::optional<std::string> intent;
  nlohmann::json link;  // null when absent
  std::optional<std::string> model;
  std::string updated_at;
};

struct LibraryItemDetail {
  LibraryItem item;
  std::string content;
  std::optional<std::string> html;
  std::optional<ClipEnrichment> enrichment;
};

struct CardPreview {
  std::string id;
  std::string preview;
  std::optional<nlohmann::json> link;  // left out, not null, when there is none
};

struct MutationResult {
  std::uint64_t changed = 0;
  std::uint64_t revision = 0;
};

void encode_fields(bridge::ObjectWriter& out, const LibraryCursor& c);
void encode_fields(bridge::ObjectWriter& out, const LibraryItem& i);
void encode_fields(bridge::ObjectWriter& out, const LibraryPage& p);
void encode_fields(bridge::ObjectWriter& out, const LibraryCounts& c);
void encode_fields(bridge::ObjectWriter& out, const LibraryBootstrap& b);
void encode_fields(bridge::ObjectWriter& out, const ClipEnrichment& e);
void encode_fields(bridge::ObjectWriter& out, const LibraryItemDetail& d);
void encode_fields(bridge::ObjectWriter& out, const CardPreview& p);
void encode_fields(bridge::ObjectWriter& out, const MutationResult& r);

}  // namespace tarno

// ---- decoding ----

namespace tarno::bridge {

template <>
struct RecordShape<LibraryCursor> {
  static constexpr std::string_view name = "LibraryCursor";
  static constexpr auto fields = std::make_tuple(required("copiedAt", &LibraryCursor::copied_at),
                                                 required("id", &LibraryCursor::id));
};

template <>
struct RecordShape<LibraryQuery> {
  static constexpr std::string_view name = "LibraryQuery";
  static constexpr auto fields = std::make_tuple(
      optional("cursor", &LibraryQuery::cursor), optional("limit", &LibraryQuery::limit),
      optional("types", &LibraryQuery::types), optional("pinned", &LibraryQuery::pinned),
      optional("collectionId", &LibraryQuery::collection_id),
      optional("includeDeleted", &LibraryQuery::include_deleted));
};

template <>
struct RecordShape<LibrarySearchQuery> {
  static constexpr std::string_view name = "LibrarySearchQuery";
  static constexpr auto fields = std::make_tuple(
      required("requestId", &LibrarySearchQuery::request_id),
      required("text", &LibrarySearchQuery::text), optional("cursor", &LibrarySearchQuery::cursor),
      optional("offset", &LibrarySearchQuery::offset),
      optional("limit", &LibrarySearchQuery::limit), optional("types", &LibrarySearchQuery::types),
      optional("pinned", &LibrarySearchQuery::pinned),
      optional("collectionId", &LibrarySearchQuery::collection_id));
};

// The variants are named as the pages' refusals name them ("struct variant
// MutationBatch::SetPinned with 2 elements").
template <>
struct RecordShape<SetPinned> {
  static constexpr std::string_view name = "variant MutationBatch::SetPinned";
  static constexpr auto fields =
      std::make_tuple(required("ids", &SetPinned::ids), required("pinned", &SetPinned::pinned));
};

template <>
struct RecordShape<MoveToTrash> {
  static constexpr std::string_view name = "variant MutationBatch::MoveToTrash";
  static constexpr auto fields = std::make_tuple(required("ids", &MoveToTrash::ids),
                                                 required("deleted_at", &MoveToTrash::deleted_at));
};

template <>
struct RecordShape<RestoreClips> {
  static constexpr std::string_view name = "variant MutationBatch::Restore";
  static constexpr auto fields = std::make_tuple(required("ids", &RestoreClips::ids));
};

// An object tagged by `kind`, or an array of the kind followed by the variant's fields.
template <>
struct Decode<MutationBatch> {
  static Outcome<MutationBatch> from(const ArgValue& v);
};

}  // namespace tarno::bridge
