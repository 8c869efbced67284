// The operating system's store for key material and tokens: one text entry per name, all under
// the service "tarno". Callers outside tests go through storage/secure_store_access.h, which
// serialises every operation of the process under one lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/outcome.h"

namespace tarno {

inline constexpr const char* kSecureStoreService = "tarno";

// Limits every backend enforces before writing, so a value that fits on one platform fits on all.
inline constexpr std::size_t kSecureStoreUserLimit = 513;          // the entry name, characters
inline constexpr std::size_t kSecureStoreTargetLimit = 32767;      // name + "." + service
inline constexpr std::size_t kSecureStoreSecretLimitBytes = 2560;  // 1,280 UTF-16 code units

// The read failure for a stored value that is not text.
inline constexpr const char* kSecureStoreNotText = "Data is not UTF-8 encoded";

class SecureStore {
 public:
  virtual ~SecureStore() = default;
  // The entry's text, none when there is no such entry, or the store's error sentence.
  virtual Outcome<std::optional<std::string>> get(std::string_view name) = 0;
  // Creates or replaces the entry; on failure the earlier value stays.
  virtual Status set(std::string_view name, std::string_view value) = 0;
  // Deletes the entry; a missing entry counts as removed.
  virtual Status remove(std::string_view name) = 0;
};

// The over-limit sentence for the first attribute of (name, value) that is too long, or none.
// A name or value that is not UTF-8 text is refused as well.
std::optional<std::string> secure_store_limit_error(std::string_view name, std::string_view value);

}  // namespace tarno
