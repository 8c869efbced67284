// Limits shared by every secure-store backend.
#include "platform/secure_store.h"

#include "core/utf8.h"

namespace tarno {
namespace {

std::string over_limit(std::string_view attribute, std::size_t limit) {
  return "Attribute '" + std::string(attribute) + "' is longer than platform limit of " +
         std::to_string(limit) + " chars";
}

}  // namespace

// Checks the name, then the target, then the value, and returns at the first failure, so a bad
// name hides a bad value.
std::optional<std::string> secure_store_limit_error(std::string_view name, std::string_view value) {
  const auto name_units = utf16_length(name);
  // NUL is valid UTF-8, so the length check alone would let it through.
  if (!name_units || name.find('\0') != std::string_view::npos)
    return std::string("Platform secure storage failure: the entry name is not text");
  if (*name_units > kSecureStoreUserLimit) return over_limit("user", kSecureStoreUserLimit);
  // With the service "tarno", the longest allowed name gives 513 + 1 + 5 = 519 units.
  const std::size_t target_units = *name_units + 1 + std::string_view(kSecureStoreService).size();
  if (target_units > kSecureStoreTargetLimit) return over_limit("target", kSecureStoreTargetLimit);
  const auto value_units = utf16_length(value);
  if (!value_units) return std::string("Platform secure storage failure: the value is not text");
  // Each UTF-16 unit takes two bytes: 1,280 units make exactly 2,560 and pass, 1,281 make 2,562
  // and are refused.
  if (*value_units * 2 > kSecureStoreSecretLimitBytes) {
    return over_limit("password encoded as UTF-16", kSecureStoreSecretLimitBytes);
  }
  return std::nullopt;
}

}  // namespace tarno
