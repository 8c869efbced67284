// Reading, checking and making the library's key.
#include "storage/database_key.h"

#include <array>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include "storage/secure_store_access.h"

namespace tarno {
namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string random_source_error() {
  // Takes the oldest error off OpenSSL's queue; 0 means the queue was empty.
  const unsigned long code = ERR_get_error();
  if (code == 0) return "the system's random source failed";
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

}  // namespace

bool is_valid_database_key(std::string_view stored) {
  if (stored.size() != 64) return false;
  for (const char c : stored) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

Outcome<std::string> database_key(SecureStore& store) {
  auto stored = secure_store_get(store, kDatabaseKeyEntry);
  if (!stored) return stored.failure();
  if (stored->has_value()) {
    std::string key = std::move(**stored);
    if (!is_valid_database_key(key)) {
      // Only the copy in memory is wiped; the stored entry stays as it was.
      wipe_secret(key);
      return fail(kDatabaseKeyDamaged);
    }
    // Lowering the case gives callers one spelling of the key, so "AF" and "af" come out the same.
    for (char& c : key) {
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
  }

  auto initialized = secure_store_get(store, kDatabaseKeyInitializedEntry);
  if (!initialized) return initialized.failure();
  // The marker shows that a key once existed, so making a new one here would hide the loss and
  // leave the existing library unreadable.
  if (initialized->has_value() && **initialized == "1") return fail(kDatabaseKeyMissing);

  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return fail(random_source_error());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(64);
  for (const unsigned char byte : bytes) {
    // The high half comes first, so byte 0xAF becomes "af" and 32 bytes fill the 64 digits.
    key.push_back(kHex[byte >> 4]);
    key.push_back(kHex[byte & 0x0F]);
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  // The key is stored before the marker. In the other order, an interruption in between would make
  // the next start report a missing key that was never stored.
  if (auto written = secure_store_set(store, kDatabaseKeyEntry, key); !written) {
    wipe_secret(key);
    return written.failure();
  }
  if (auto marked = secure_store_set(store, kDatabaseKeyInitializedEntry, "1"); !marked) {
    wipe_secret(key);
    return marked.failure();
  }
  return key;
}

std::string raw_key_literal(std::string_view key) {
  std::string literal;
  // The five extra characters are the opening "x' and the closing '", so 64 digits make 69.
  literal.reserve(key.size() + 5);
  literal += "\"x'";
  literal += key;
  literal += "'\"";
  return literal;
}

void wipe_secret(std::string& text) {
  // Clearing a string only resets its length, and a plain overwrite just before it could be
  // optimized away, so OpenSSL's cleanse does the erasing.
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

}  // namespace tarno
