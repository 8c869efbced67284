// Device ids, challenges and the Ed25519 check of the answer, through OpenSSL.
#include "identity.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>

#include "core/base64.h"

namespace tarno::relay {

// Ties a device to its key in two steps: the id must be the start of the key's text, and the
// answer to a fresh nonce must verify under that key. The functions share no state, and malformed
// input yields false, not an exception.
bool device_id_matches(std::string_view device_id, std::string_view public_key) {
  auto key = base64_decode(public_key);
  return key && key->size() == 32 && device_id.size() == kDeviceIdLength &&
         public_key.substr(0, kDeviceIdLength) == device_id;
}

std::string make_nonce() {
  std::array<std::uint8_t, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
  return base64_encode(bytes);
}

bool verify_auth(std::string_view public_key, std::string_view nonce, std::string_view signature) {
  auto key = base64_decode(public_key);
  auto sig = base64_decode(signature);
  if (!key || key->size() != 32 || !sig || sig->size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing and OpenSSL expects null here.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  std::string message(kRelayAuthLabel);
  message.append(nonce);
  // The result is 1 for a valid signature, 0 for a mismatch and possibly negative on an error, so
  // only 1 may pass.
  return EVP_DigestVerify(ctx.get(), sig->data(), sig->size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace tarno::relay
