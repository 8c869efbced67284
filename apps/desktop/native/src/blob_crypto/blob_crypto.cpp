// AES-256-GCM sealing, the deterministic IV and the parsing of blob keys and IVs, on OpenSSL.
#include "blob_crypto/blob_crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

namespace tarno {
namespace {

// Seals and opens blobs with AES-256-GCM, storing the tag directly after the ciphertext. Keys and
// IVs arrive as base64 and become fixed-size arrays, so the cipher code needs no length checks on
// them. An IV is either random or derived from the key and the plaintext. Encryption and
// decryption share one context setup and one chunked update loop, and the output counts as valid
// only once the final step has succeeded.
constexpr std::string_view kIvLabel = "tarno-blob-iv-v1:";
// EVP update calls take int lengths.
constexpr std::size_t kCipherChunk = std::size_t{1} << 30;

// Fetched once: the algorithm objects are immutable and shared safely between threads.
EVP_CIPHER* aes_256_gcm() {
  // A failed fetch is remembered as well, so callers test for null each time.
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}
EVP_MAC* hmac() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

// A null result stands for any failure in the setup, and callers turn it into their own error.
CipherCtx cipher_for(const BlobKey& key, const BlobIv& iv, bool encrypt) {
  EVP_CIPHER* cipher = aes_256_gcm();
  if (cipher == nullptr) return nullptr;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  // 12 bytes is the cipher's own IV length, so nothing needs setting.
  if (EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), iv.data(), encrypt ? 1 : 0, nullptr) != 1) {
    return nullptr;
  }
  return ctx;
}

// Runs the cipher over `in` into `out` (same length) in int-sized pieces.
bool cipher_update(EVP_CIPHER_CTX* ctx, ByteView in, std::uint8_t* out) {
  std::size_t done = 0;
  while (done < in.size()) {
    // A piece of 2^30 bytes fits in an int. An input of 2.5 GiB goes through as 1, 1 and 0.5 GiB.
    const std::size_t piece = std::min(kCipherChunk, in.size() - done);
    int produced = 0;
    // GCM gives out as many bytes as it takes in, so one offset serves both buffers. A different
    // count is treated as a failure.
    if (EVP_CipherUpdate(ctx, out + done, &produced, in.data() + done, static_cast<int>(piece)) !=
            1 ||
        static_cast<std::size_t>(produced) != piece) {
      return false;
    }
    done += piece;
  }
  return true;
}

std::string openssl_error_text() {
  // Takes the oldest queued error. The rest of the queue is cleared below so that a later failure
  // does not report a leftover reason.
  const unsigned long code = ERR_get_error();
  if (code == 0) return "the generator reported no reason";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

}  // namespace

Outcome<BlobKey> parse_blob_key(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes) return Failure{"blob key is not base64"};
  // The size has to match before the copy, because the key is a fixed array that longer input
  // would overrun.
  if (bytes->size() != kBlobKeyBytes) return Failure{"blob key is not 32 bytes"};
  BlobKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

Outcome<BlobIv> parse_blob_iv(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes) return Failure{"blob IV is not base64"};
  // Checked before the copy for the same reason as the key's size. GCM would accept other IV
  // lengths, but the cipher setup relies on 12.
  if (bytes->size() != kBlobIvBytes) return Failure{"blob IV is not 12 bytes"};
  BlobIv iv;
  std::copy(bytes->begin(), bytes->end(), iv.begin());
  return iv;
}

std::optional<std::string> blob_id_of(ByteView plaintext) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The length test also protects the loop below: 32 digest bytes fill exactly the 64 characters
  // of the id.
  if (EVP_Digest(plaintext.data(), plaintext.size(), digest, &length, EVP_sha256(), nullptr) != 1 ||
      length != 32) {
    return std::nullopt;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(64, '0');
  for (unsigned int i = 0; i < length; ++i) {
    // Byte i fills positions 2i and 2i + 1: a digest[1] of 0x3c puts "3" at 2 and "c" at 3.
    id[2 * i] = kHex[digest[i] >> 4];
    id[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  return id;
}

// The IV is the first 12 bytes of HMAC-SHA256 over the label and the plaintext. The same key and
// plaintext give the same IV, so sealing again gives identical bytes. Different plaintexts get
// different IVs except by a negligible chance, which matters because GCM must not use one IV for
// two messages under one key. Changing the label changes every derived IV.
std::optional<BlobIv> derive_blob_iv(const BlobKey& key, ByteView plaintext) {
  EVP_MAC* mac = hmac();
  if (mac == nullptr) return std::nullopt;
  MacCtx ctx(EVP_MAC_CTX_new(mac));
  if (!ctx) return std::nullopt;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
      OSSL_PARAM_construct_end()};
  unsigned char out[32];
  std::size_t length = 0;
  if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(kIvLabel.data()),
                     kIvLabel.size()) != 1 ||
      EVP_MAC_update(ctx.get(), plaintext.data(), plaintext.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out, &length, sizeof out) != 1 || length != sizeof out) {
    return std::nullopt;
  }
  BlobIv iv;
  // Only the front of the 32-byte result is kept; the rest is dropped.
  std::copy(out, out + kBlobIvBytes, iv.begin());
  return iv;
}

Outcome<BlobIv> random_blob_iv() {
  BlobIv iv;
  if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) {
    return Failure{"no randomness for a blob IV: " + openssl_error_text()};
  }
  return iv;
}

Outcome<std::vector<std::uint8_t>> encrypt_blob(const BlobKey& key, const BlobIv& iv,
                                                ByteView plaintext) {
  // Every failing step gives this one text, so the caller does not learn which step it was.
  const Failure failed{"blob encryption failed"};
  CipherCtx ctx = cipher_for(key, iv, true);
  if (!ctx) return failed;
  // The extra room at the end is for the tag, so the sealed size is the plaintext size plus
  // kBlobTagBytes, even for an empty plaintext.
  std::vector<std::uint8_t> sealed(plaintext.size() + kBlobTagBytes);
  int tail = 0;
  // The order matters: the tag exists only after the final call. That call adds no bytes in GCM,
  // so a tail other than 0 is a failure.
  if (!cipher_update(ctx.get(), plaintext, sealed.data()) ||
      EVP_EncryptFinal_ex(ctx.get(), sealed.data() + plaintext.size(), &tail) != 1 || tail != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kBlobTagBytes),
                          sealed.data() + plaintext.size()) != 1) {
    return failed;
  }
  return sealed;
}

bool decrypt_blob_into(const BlobKey& key, const BlobIv& iv, ByteView sealed,
                       std::span<std::uint8_t> out) {
  // The first test keeps the subtraction from wrapping around on short input. The output must have
  // exactly the ciphertext's size.
  if (sealed.size() < kBlobTagBytes || out.size() != sealed.size() - kBlobTagBytes) return false;
  const ByteView ciphertext = sealed.first(out.size());
  const ByteView tag = sealed.last(kBlobTagBytes);
  CipherCtx ctx = cipher_for(key, iv, false);
  // The control call takes a pointer that is not const, so the tag is copied out of the read-only
  // input.
  std::uint8_t tag_copy[kBlobTagBytes];
  std::copy(tag.begin(), tag.end(), tag_copy);
  int tail = 0;
  // The chain stops at the first failure, a null context included. The tag has to be set before
  // the final call, which compares it. By then the plaintext is already in `out`, so a caller must
  // not use `out` before this returns true.
  const bool opened = ctx && cipher_update(ctx.get(), ciphertext, out.data()) &&
                      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG,
                                          static_cast<int>(kBlobTagBytes), tag_copy) == 1 &&
                      EVP_DecryptFinal_ex(ctx.get(), out.data() + out.size(), &tail) == 1 &&
                      tail == 0;
  // Unverified plaintext is never handed on.
  if (!opened) OPENSSL_cleanse(out.data(), out.size());
  return opened;
}

std::optional<std::vector<std::uint8_t>> decrypt_blob(const BlobKey& key, const BlobIv& iv,
                                                      ByteView sealed) {
  // Tested here as well because the vector's size is computed before the other function can check
  // it.
  if (sealed.size() < kBlobTagBytes) return std::nullopt;
  std::vector<std::uint8_t> plaintext(sealed.size() - kBlobTagBytes);
  // Input that holds only a valid tag opens to an empty vector, which is different from the
  // nullopt of a failure.
  if (!decrypt_blob_into(key, iv, sealed, plaintext)) return std::nullopt;
  return plaintext;
}

}  // namespace tarno
