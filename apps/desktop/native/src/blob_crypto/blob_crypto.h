// Sealing of blob contents: AES-256-GCM with a 12-byte IV and the 16-byte tag appended, no
// associated data. The pages seal the same way, so either side opens what the other wrote.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.h"
#include "core/outcome.h"

namespace tarno {

inline constexpr std::size_t kBlobKeyBytes = 32;
inline constexpr std::size_t kBlobIvBytes = 12;
inline constexpr std::size_t kBlobTagBytes = 16;

using BlobKey = std::array<std::uint8_t, kBlobKeyBytes>;
using BlobIv = std::array<std::uint8_t, kBlobIvBytes>;
using ByteView = std::span<const std::uint8_t>;

// "blob key is not base64" / "blob key is not 32 bytes" (an empty text included).
Outcome<BlobKey> parse_blob_key(std::string_view text);
// "blob IV is not base64" / "blob IV is not 12 bytes".
Outcome<BlobIv> parse_blob_iv(std::string_view text);

// The lower-case hexadecimal SHA-256 of the plaintext; nothing only when the digest cannot run.
std::optional<std::string> blob_id_of(ByteView plaintext);

// The deterministic IV: the first 12 bytes of HMAC-SHA-256 under the key over
// "tarno-blob-iv-v1:" followed by the plaintext. Nothing only when the MAC cannot run.
std::optional<BlobIv> derive_blob_iv(const BlobKey& key, ByteView plaintext);
// 12 bytes from the system's generator, or "no randomness for a blob IV: {reason}".
Outcome<BlobIv> random_blob_iv();

// Ciphertext followed by the tag, 16 bytes longer than the plaintext, or "blob encryption failed".
Outcome<std::vector<std::uint8_t>> encrypt_blob(const BlobKey& key, const BlobIv& iv,
                                                ByteView plaintext);
// The plaintext, or nothing when the input is shorter than a tag or the tag does not verify.
std::optional<std::vector<std::uint8_t>> decrypt_blob(const BlobKey& key, const BlobIv& iv,
                                                      ByteView sealed);
// The same into `out`, which must hold exactly sealed.size() - 16 bytes and may be the start of
// `sealed` itself (opening in place); on false `out` is zeroed.
bool decrypt_blob_into(const BlobKey& key, const BlobIv& iv, ByteView sealed,
                       std::span<std::uint8_t> out);

}  // namespace tarno
