// In-memory secure store for tests.
#include "platform/fake/fake_secure_store.h"

#include "core/utf8.h"

namespace tarno::fake {

// Runs with lock_ held by the caller, and so does the fault function: it must not call back into
// this store, or it would deadlock.
std::optional<std::string> FakeSecureStore::fault_for(SecureOp op, std::string_view name) const {
  if (!fault_) return std::nullopt;
  return fault_(op, name);
}

Outcome<std::optional<std::string>> FakeSecureStore::get(std::string_view name) {
  std::lock_guard guard(lock_);
  if (auto error = fault_for(SecureOp::Get, name)) return fail(*error);
  const auto it = entries_.find(name);
  // An absent name is a success holding an empty optional, not a failure.
  if (it == entries_.end()) return std::optional<std::string>();
  // set_fault() and put_raw() drive different failures: bytes planted by put_raw() that are not
  // valid UTF-8 are refused here, while peek() still returns them.
  if (!decode_utf8(it->second)) return fail(kSecureStoreNotText);
  return std::optional<std::string>(it->second);
}

Status FakeSecureStore::set(std::string_view name, std::string_view value) {
  std::lock_guard guard(lock_);
  if (auto error = fault_for(SecureOp::Set, name)) return fail(*error);
  // Checked before the write, so a refused value leaves the earlier entry in place.
  if (auto error = secure_store_limit_error(name, value)) return fail(*error);
  entries_.insert_or_assign(std::string(name), std::string(value));
  return done();
}

Status FakeSecureStore::remove(std::string_view name) {
  std::lock_guard guard(lock_);
  if (auto error = fault_for(SecureOp::Remove, name)) return fail(*error);
  // Removing a name that is not stored also succeeds.
  if (const auto it = entries_.find(name); it != entries_.end()) entries_.erase(it);
  return done();
}

void FakeSecureStore::set_fault(Fault fault) {
  std::lock_guard guard(lock_);
  fault_ = std::move(fault);
}

void FakeSecureStore::put_raw(std::string name, std::string bytes) {
  std::lock_guard guard(lock_);
  entries_.insert_or_assign(std::move(name), std::move(bytes));
}

std::optional<std::string> FakeSecureStore::peek(std::string_view name) const {
  std::lock_guard guard(lock_);
  const auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::size_t FakeSecureStore::size() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

}  // namespace tarno::fake
