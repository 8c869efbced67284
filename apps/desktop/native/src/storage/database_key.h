// The key that encrypts the library: 32 random bytes made once, kept as 64 lower-case hex digits
// in the secure store, and handed to SQLCipher as a raw key so nothing is derived from it.
#pragma once

#include <string>
#include <string_view>

#include "core/outcome.h"
#include "platform/secure_store.h"

namespace tarno {

inline constexpr const char* kDatabaseKeyDamaged =
    "Tarno's database key is damaged. Restore it before opening the library.";
inline constexpr const char* kDatabaseKeyMissing =
    "Tarno's database key is missing. A replacement cannot read the existing library.";

// Exactly 64 hex digits of either case.
bool is_valid_database_key(std::string_view stored);

// The stored key in lower case; on the very first start a new key is made and stored, followed
// by the marker that a key exists. A stored key that fails the check is reported damaged and left
// in place; a lost key (marker "1", no key) is reported missing and never replaced. Secure-store
// and random-source failures pass through as their own text.
Outcome<std::string> database_key(SecureStore& store);

// The key as SQLCipher's raw-key literal: "x'<64 digits>'" in double quotes.
std::string raw_key_literal(std::string_view key);

// Overwrites a text that held key material before it is released.
void wipe_secret(std::string& text);

}  // namespace tarno
