// Fingerprints through OpenSSL's SipHash, whose round counts are parameters.
#include "clipboard/fingerprint.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tarno {
namespace {

// Lets unique_ptr free the context on every way out of siphash, exceptions included.
struct MacFree {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

EVP_MAC* siphash_mac() {
  // Fetched once, on the first call, and kept for the life of the process, so callers must not
  // free it. A failed fetch is kept too: every later call then throws.
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  return mac;
}

}  // namespace

std::uint64_t siphash(std::span<const std::uint8_t> message,
                      const std::array<std::uint8_t, 16>& key, int c, int d) {
  EVP_MAC* mac = siphash_mac();
  if (!mac) throw std::runtime_error("SipHash is not available");
  std::unique_ptr<EVP_MAC_CTX, MacFree> ctx(EVP_MAC_CTX_new(mac));
  // OpenSSL's SipHash gives 16 bytes unless told otherwise; the result here must fit 64 bits.
  unsigned int size = 8;
  unsigned int c_rounds = static_cast<unsigned int>(c);
  unsigned int d_rounds = static_cast<unsigned int>(d);
  // The parameters hold pointers to these locals, which must stay alive until EVP_MAC_init has
  // read them.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  std::uint8_t out[8];
  std::size_t written = 0;
  if (!ctx || !EVP_MAC_init(ctx.get(), key.data(), key.size(), params) ||
      !EVP_MAC_update(ctx.get(), message.data(), message.size()) ||
      !EVP_MAC_final(ctx.get(), out, &written, sizeof out) || written != 8) {
    throw std::runtime_error("SipHash failed");
  }
  std::uint64_t value = 0;
  // Reads the bytes as little-endian on any host: 01 02 followed by six zeros gives 0x0201.
  for (int i = 7; i >= 0; --i) value = (value << 8) | out[i];
  return value;
}

std::string clip_fingerprint(std::string_view kind, std::string_view content) {
  std::vector<std::uint8_t> message;
  message.reserve(kind.size() + content.size() + 2);
  message.insert(message.end(), kind.begin(), kind.end());
  // The byte 0xFF never occurs in UTF-8, so it keeps "a" + "bc" apart from "ab" + "c".
  message.push_back(0xFF);
  message.insert(message.end(), content.begin(), content.end());
  message.push_back(0xFF);
  const std::uint64_t hash = siphash(message, {}, 1, 3);
  // Sixteen digits and the terminator. Zero padding fixes the length: 0x1f becomes
  // 000000000000001f.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(kind) + ":" + digits;
}

}  // namespace tarno
