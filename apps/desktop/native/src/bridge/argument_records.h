// The records that commands take as one JSON argument, with how each is decoded (object or array
// form) and, where they travel back to the pages, how each is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/decode.h"
#include "bridge/encode.h"
#include "state/records.h"

namespace tarno::bridge {

// A blob to append to a backup archive.
struct ArchiveBlob {
  std::string id;
  std::uint64_t size = 0;
  std::string sha256;
};

// A blob's place inside a backup archive.
struct LocatedBlob {
  std::string id;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::string sha256;
};

// The updater's state as the tray shows it.
struct TrayUpdateState {
  std::string status;
  std::string current_version;
  std::optional<std::string> version;
  std::optional<double> progress;
  std::optional<std::string> error;
};

// What the main window opens when the library is shown.
struct LibraryTarget {
  std::optional<std::string> collection_id;
  std::optional<bool> search;
  std::optional<bool> stack;
};

// One file of a transfer offer.
struct OutgoingFile {
  std::string uri;
  std::optional<std::string> name;
  std::optional<std::string> type;
};

// ---- decoding ----

template <>
struct RecordShape<HudMessage> {
  static constexpr std::string_view name = "HudMessage";
  static constexpr std::size_t min_elements = 2;
  static constexpr auto fields = std::make_tuple(
      required("kind", &HudMessage::kind), required("title", &HudMessage::title),
      optional("detail", &HudMessage::detail), optional("icon", &HudMessage::icon),
      optional("clip", &HudMessage::clip), optional("timeoutMs", &HudMessage::timeout_ms),
      defaulted("seq", &HudMessage::seq));
};

template <>
struct RecordShape<ArchiveBlob> {
  static constexpr std::string_view name = "ArchiveBlob";
  static constexpr auto fields =
      std::make_tuple(required("id", &ArchiveBlob::id), required("size", &ArchiveBlob::size),
                      required("sha256", &ArchiveBlob::sha256));
};

template <>
struct RecordShape<LocatedBlob> {
  static constexpr std::string_view name = "LocatedBlob";
  static constexpr auto fields = std::make_tuple(
      required("id", &LocatedBlob::id), required("size", &LocatedBlob::size),
      required("offset", &LocatedBlob::offset), required("sha256", &LocatedBlob::sha256));
};

template <>
struct RecordShape<TrayUpdateState> {
  static constexpr std::string_view name = "TrayUpdateState";
  static constexpr auto fields = std::make_tuple(
      required("status", &TrayUpdateState::status),
      required("currentVersion", &TrayUpdateState::current_version),
      optional("version", &TrayUpdateState::version),
      optional("progress", &TrayUpdateState::progress), optional("error", &TrayUpdateState::error));
};

template <>
struct RecordShape<LibraryTarget> {
  static constexpr std::string_view name = "LibraryTarget";
  static constexpr auto fields = std::make_tuple(
      optional("collectionId", &LibraryTarget::collection_id),
      optional("search", &LibraryTarget::search), optional("stack", &LibraryTarget::stack));
};

template <>
struct RecordShape<OutgoingFile> {
  static constexpr std::string_view name = "OutgoingFile";
  static constexpr auto fields =
      std::make_tuple(required("uri", &OutgoingFile::uri), optional("name", &OutgoingFile::name),
                      optional("type", &OutgoingFile::type));
};

// ---- encoding of the records that also travel back to the pages ----

void encode_fields(ObjectWriter& out, const HudMessage& m);
void encode_fields(ObjectWriter& out, const TrayUpdateState& s);
void encode_fields(ObjectWriter& out, const LibraryTarget& t);

}  // namespace tarno::bridge
