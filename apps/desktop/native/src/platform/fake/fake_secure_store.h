// An in-memory secure store for tests, with the same limits and sentences as the real one, and
// seams to make an operation fail or to plant a value that is not text.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/secure_store.h"

namespace tarno::fake {

enum class SecureOp { Get, Set, Remove };

class FakeSecureStore final : public SecureStore {
 public:
  Outcome<std::optional<std::string>> get(std::string_view name) override;
  Status set(std::string_view name, std::string_view value) override;
  Status remove(std::string_view name) override;

  // Consulted before every operation: a sentence makes it fail with that text.
  using Fault = std::function<std::optional<std::string>(SecureOp, std::string_view name)>;
  void set_fault(Fault fault);

  // Stores bytes as they are, bypassing every check (a value some other program wrote).
  void put_raw(std::string name, std::string bytes);
  // What is stored, without any check; none when absent.
  std::optional<std::string> peek(std::string_view name) const;
  std::size_t size() const;

 private:
  std::optional<std::string> fault_for(SecureOp op, std::string_view name) const;

  mutable std::mutex lock_;
  std::map<std::string, std::string, std::less<>> entries_;
  Fault fault_;
};

}  // namespace tarno::fake
