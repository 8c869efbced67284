// The sealing commands: blob_seal hashes, seals and stores a plaintext in one step, blob_open reads
// a stored blob and opens it. Both take the pages' key with each call; the core keeps none.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "blob_crypto/blob_crypto.h"
#include "bridge/raw_request.h"
#include "core/outcome.h"
#include "storage/blob_store.h"
#include "storage/storage_records.h"

namespace tarno {

inline constexpr std::string_view kBlobKeyHeader = "tarno-blob-key";
inline constexpr std::string_view kBlobIvHeader = "tarno-blob-iv";

// What the handler reads from a blob_seal call before any blocking work.
struct BlobSealRequest {
  std::vector<std::uint8_t> plaintext;
  std::string key;             // base64 text; empty when the header is absent or does not count
  bool deterministic = false;  // only for the exact header value "deterministic"
  bool overwrite = false;      // only for the exact header value "1"
};

// Reads the request the dispatcher checked; the headers never refuse a call.
BlobSealRequest read_blob_seal_call(bridge::RawRequest request);

// The blocking half. Never answers a reference that does not open the stored file: when overwrite
// is off and a blob is already stored under the id, it must open under this key and IV to the
// same plaintext, else the call fails with "Blob {id} already exists and does not open with this
// key and IV" and the file stays as it was.
Outcome<SealedBlob> seal_blob(const BlobStore& store, const BlobSealRequest& request);

// Both halves in one call.
Outcome<SealedBlob> blob_seal(const BlobStore& store, bridge::RawRequest request);

// The byte 1 followed by the plaintext, or the single byte 0 when the blob is missing or does not
// open (short, damaged, other key or IV). The file is read before the key and IV are parsed, so a
// missing blob answers 0 even for invalid key text.
Outcome<std::vector<std::uint8_t>> blob_open(const BlobStore& store, std::string_view id,
                                             std::string_view key, std::string_view iv);

}  // namespace tarno
