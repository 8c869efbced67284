// Every use of the secure store in the process: the native operations (database key, data
// reset, the endpoint's group-key command) and the bodies of the three page commands. All of them
// run one at a time under one process-wide lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/outcome.h"
#include "platform/secure_store.h"

namespace tarno {

// Entry names the system keeps.
inline constexpr const char* kDatabaseKeyEntry = "tarno.databaseKey";
inline constexpr const char* kDatabaseKeyInitializedEntry = "tarno.databaseKey.initialized";
inline constexpr const char* kIdentityEntry = "tarno.identity";
inline constexpr const char* kGroupKeyEntry = "tarno.groupKey";
inline constexpr const char* kKeysInitializedEntry = "tarno.keys.initialized";
inline constexpr const char* kRetiredGroupKeysEntry = "tarno.retiredGroupKeys";
inline constexpr const char* kGroupKeyTransitionEntry = "tarno.groupKeyTransition";
inline constexpr const char* kDriveTokensEntry = "tarno.googleDrive.tokens";
inline constexpr const char* kLegacyGroupKeyEntry = "keys.group";

// Native operations: full access to every entry.
Outcome<std::optional<std::string>> secure_store_get(SecureStore& store, std::string_view name);
Status secure_store_set(SecureStore& store, std::string_view name, std::string_view value);
Status secure_store_remove(SecureStore& store, std::string_view name);

// Whether the pages may use an entry: the identity, the group key and its marker, the retired-key
// chunks, the rotation checkpoint and the cloud-drive tokens. The database key never leaves the
// native core.
bool page_may_use_secure_entry(std::string_view name);

inline constexpr const char* kEntryNotForPages =
    "Tarno's pages cannot use this secure-store entry; it belongs to the native core.";

// Bodies of the commands secure_store_get {key}, secure_store_set {key, value} and
// secure_store_remove {key}: the reply value (text, or none for null) or the error sentence.
Outcome<std::optional<std::string>> secure_store_get_command(SecureStore& store,
                                                             std::string_view key);
Status secure_store_set_command(SecureStore& store, std::string_view key, std::string_view value);
Status secure_store_remove_command(SecureStore& store, std::string_view key);

}  // namespace tarno
