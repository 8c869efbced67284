// blob_seal and blob_open on top of the blob store and the sealing primitives.
#include "storage/blob_seal.h"

#include <algorithm>
#include <utility>

namespace tarno {
namespace {

// How a file already under an id relates to the seal being made. kAbsent also covers a status that
// could not be read and a file that vanished before it was read.
enum class StoredBlob { kAbsent, kOpens, kDiffers };

// Whether the file at the path is this plaintext sealed under this key and IV. Reading without
// the lock is safe: a blob file only ever changes by a complete rename.
Outcome<StoredBlob> check_stored(const BlobStore& store, const std::filesystem::path& path,
                                 const BlobKey& key, const BlobIv& iv, ByteView plaintext) {
  auto held = store.holds_blob(path);
  if (!held || !held.value()) return StoredBlob::kAbsent;
  auto sealed = store.read_blob_file(path);
  if (!sealed) return Failure{sealed.error()};
  if (!sealed.value()) return StoredBlob::kAbsent;
  const std::vector<std::uint8_t>& bytes = *sealed.value();
  // Sealing adds exactly the tag to the plaintext, so any other length rules out a match without
  // decrypting.
  if (bytes.size() != plaintext.size() + kBlobTagBytes) return StoredBlob::kDiffers;
  auto opened = decrypt_blob(key, iv, bytes);
  if (!opened) return StoredBlob::kDiffers;
  const bool same = std::equal(opened->begin(), opened->end(), plaintext.begin(), plaintext.end());
  return same ? StoredBlob::kOpens : StoredBlob::kDiffers;
}

Failure stored_differs(const std::string& id) {
  return Failure{"Blob " + id + " already exists and does not open with this key and IV"};
}

}  // namespace

// The key is copied out of the request because the header is only a view, and the body is moved
// last, after the headers have been read.
BlobSealRequest read_blob_seal_call(bridge::RawRequest request) {
  BlobSealRequest call;
  call.key = std::string(request.header(kBlobKeyHeader).value_or(""));
  call.deterministic = request.header_is(kBlobIvHeader, "deterministic");
  call.overwrite = request.header_is(kBlobOverwriteHeader, "1");
  call.plaintext = std::move(request.body);
  return call;
}

// The id comes from the plaintext alone, so the same content sealed under another key or IV lands
// on the same path. A freshly drawn IV will practically never open an earlier file, so sealing the
// same content again without overwrite succeeds only with a deterministic IV and the same key.
Outcome<SealedBlob> seal_blob(const BlobStore& store, const BlobSealRequest& request) {
  auto key = parse_blob_key(request.key);
  if (!key) return Failure{key.error()};
  BlobIv iv;
  if (request.deterministic) {
    auto derived = derive_blob_iv(key.value(), request.plaintext);
    if (!derived) return Failure{"blob encryption failed"};
    iv = *derived;
  } else {
    auto drawn = random_blob_iv();
    if (!drawn) return Failure{drawn.error()};
    iv = drawn.value();
  }
  const std::optional<std::string> id = blob_id_of(request.plaintext);
  if (!id) return Failure{"blob encryption failed"};
  auto path = store.blob_path(*id);
  if (!path) return Failure{path.error()};
  const SealedBlob reply{*id, base64_encode(iv)};

  // Checked before encrypting, so that a repeat of a deterministic seal answers from the stored
  // file and writes nothing.
  if (!request.overwrite) {
    auto stored = check_stored(store, path.value(), key.value(), iv, request.plaintext);
    if (!stored) return Failure{stored.error()};
    if (stored.value() == StoredBlob::kOpens) return reply;
    if (stored.value() == StoredBlob::kDiffers) return stored_differs(*id);
  }

  auto sealed = encrypt_blob(key.value(), iv, request.plaintext);
  if (!sealed) return Failure{sealed.error()};
  auto written = store.write_blob_file(path.value(), sealed.value(), request.overwrite);
  if (!written) return Failure{written.error()};
  if (written.value() == BlobWriteOutcome::kKeptExisting) {
    // Another writer stored this id between the check above and the lock.
    auto stored = check_stored(store, path.value(), key.value(), iv, request.plaintext);
    if (!stored) return Failure{stored.error()};
    // The other writer may have used a different key or IV, and then this call's IV would not open
    // its file. kAbsent fails here too: the file was seen under the lock but is gone again, so
    // there is nothing for the reply to refer to.
    if (stored.value() != StoredBlob::kOpens) return stored_differs(*id);
  }
  return reply;
}

Outcome<SealedBlob> blob_seal(const BlobStore& store, bridge::RawRequest request) {
  return seal_blob(store, read_blob_seal_call(std::move(request)));
}

Outcome<std::vector<std::uint8_t>> blob_open(const BlobStore& store, std::string_view id,
                                             std::string_view key_text, std::string_view iv_text) {
  const std::vector<std::uint8_t> closed{0};
  auto path = store.blob_path(id);
  if (!path) return Failure{path.error()};
  auto sealed = store.read_blob_file(path.value());
  if (!sealed) return Failure{sealed.error()};
  if (!sealed.value()) return closed;
  auto key = parse_blob_key(key_text);
  if (!key) return Failure{key.error()};
  auto iv = parse_blob_iv(iv_text);
  if (!iv) return Failure{iv.error()};
  // Opened in place: the file's buffer becomes the reply, so an 8 MiB blob costs one buffer.
  std::vector<std::uint8_t>& bytes = *sealed.value();
  // Also keeps the unsigned subtraction below from wrapping round to a huge length.
  if (bytes.size() < kBlobTagBytes) return closed;
  const std::size_t length = bytes.size() - kBlobTagBytes;
  if (!decrypt_blob_into(key.value(), iv.value(), bytes, std::span(bytes).first(length))) {
    return closed;
  }
  // The tag goes first, which leaves spare capacity for the leading marker byte. A 5-byte
  // plaintext is read as 5 bytes plus the tag, cut to 5, and returned as 6 with the 1 in front.
  bytes.resize(length);
  bytes.insert(bytes.begin(), 1);
  // `bytes` is a reference into `sealed`, so without the move the return would copy the whole
  // blob.
  return std::move(bytes);
}

}  // namespace tarno
