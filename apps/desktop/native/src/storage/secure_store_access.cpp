// The process-wide secure-store lock and the page commands' entry filter.
#include "storage/secure_store_access.h"

#include <mutex>

namespace tarno {
namespace {

// Serialises reads, writes and removals in the secure store on one mutex, and decides which entry
// names the page commands may reach. Each command body checks the name first, without the lock,
// and then calls the plain operation of the same kind, which holds the lock for a single store
// call. The mutex is not recursive, so code holding it must not call these operations. A read
// followed by a write is two separate turns, and another thread may run between them.
std::mutex& secure_store_lock() {
  static std::mutex lock;
  return lock;
}

// "tarno.retiredGroupKeys" or "tarno.retiredGroupKeys.<n>" with n = 1, 2, ... in plain decimal.
bool is_retired_key_chunk(std::string_view name) {
  const std::string_view base = kRetiredGroupKeysEntry;
  if (name.substr(0, base.size()) != base) return false;
  if (name.size() == base.size()) return true;
  const std::string_view rest = name.substr(base.size());
  // One dot and at most nine digits may follow the base name, with no leading zero: ".1" and ".42"
  // pass, while ".", ".0" and ".07" do not.
  if (rest.size() < 2 || rest.size() > 10 || rest[0] != '.') return false;
  if (rest[1] < '1' || rest[1] > '9') return false;
  for (const char c : rest.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

Outcome<std::optional<std::string>> secure_store_get(SecureStore& store, std::string_view name) {
  std::lock_guard guard(secure_store_lock());
  return store.get(name);
}

Status secure_store_set(SecureStore& store, std::string_view name, std::string_view value) {
  std::lock_guard guard(secure_store_lock());
  return store.set(name, value);
}

Status secure_store_remove(SecureStore& store, std::string_view name) {
  std::lock_guard guard(secure_store_lock());
  return store.remove(name);
}

bool page_may_use_secure_entry(std::string_view name) {
  return name == kIdentityEntry || name == kGroupKeyEntry || name == kKeysInitializedEntry ||
         name == kGroupKeyTransitionEntry || name == kDriveTokensEntry ||
         is_retired_key_chunk(name);
}

Outcome<std::optional<std::string>> secure_store_get_command(SecureStore& store,
                                                             std::string_view key) {
  if (!page_may_use_secure_entry(key)) return fail(kEntryNotForPages);
  return secure_store_get(store, key);
}

Status secure_store_set_command(SecureStore& store, std::string_view key, std::string_view value) {
  if (!page_may_use_secure_entry(key)) return fail(kEntryNotForPages);
  return secure_store_set(store, key, value);
}

Status secure_store_remove_command(SecureStore& store, std::string_view key) {
  if (!page_may_use_secure_entry(key)) return fail(kEntryNotForPages);
  return secure_store_remove(store, key);
}

}  // namespace tarno
