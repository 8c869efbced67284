// The argument and reply records of the archive staging commands.
#pragma once

#include <cstdint>
#include <string>

#include "bridge/decode.h"
#include "bridge/encode.h"

namespace tarno {

// One blob to append: its size and the SHA-256 of its stored file, as the manifest lists them.
struct ArchiveBlob {
  std::string id;
  std::uint64_t size = 0;
  std::string sha256;
};

// One blob to copy out of an archive, with the offset of its first byte in the file.
struct LocatedBlob {
  std::string id;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::string sha256;
};

// A blob file's length and the lower-case hex SHA-256 of its bytes.
struct BlobDigest {
  std::uint64_t size = 0;
  std::string sha256;
};

// Blobs copied into the blob store, and blobs skipped because a file was there already.
struct RestoreCounts {
  std::uint32_t written = 0;
  std::uint32_t present = 0;
};

inline void encode_fields(bridge::ObjectWriter& out, const BlobDigest& r) {
  out.field("size", r.size).field("sha256", r.sha256);
}
inline void encode_fields(bridge::ObjectWriter& out, const RestoreCounts& r) {
  out.field("written", r.written).field("present", r.present);
}

}  // namespace tarno

namespace tarno::bridge {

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
      required("id", &LocatedBlob::id), required("offset", &LocatedBlob::offset),
      required("size", &LocatedBlob::size), required("sha256", &LocatedBlob::sha256));
};

}  // namespace tarno::bridge
