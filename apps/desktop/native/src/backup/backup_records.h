// The argument and reply records of the archive staging commands.
#pragma once

#include <cstdint>
#include <string>

#include "bridge/argument_records.h"
#include "bridge/encode.h"

namespace tarno {

// The blob lists of the archive commands, as the bridge decodes them.
using bridge::ArchiveBlob;
using bridge::LocatedBlob;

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
