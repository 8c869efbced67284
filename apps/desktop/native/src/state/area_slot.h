// Where the shared state keeps a record an area defines in its own folder. The state knows the
// record only by its forward declaration, so it includes no area: the record is made where its
// owner's header makes it complete (the application makes every one at start, a test on first
// use) and ends with the state.
#pragma once

#include <memory>
#include <mutex>

namespace tarno {

template <typename T>
class AreaSlot {
 public:
  AreaSlot() = default;
  AreaSlot(const AreaSlot&) = delete;
  AreaSlot& operator=(const AreaSlot&) = delete;

  // Any thread: the first use makes the record, every later one sees that same record.
  T& operator*() const {
    std::call_once(made_, [this] { record_ = Owned(new T(), [](T* record) { delete record; }); });
    return *record_;
  }
  T* operator->() const { return &**this; }

 private:
  // The deleter is taken where the record is complete, so the state's own destructor never needs
  // to see the record's definition.
  using Owned = std::unique_ptr<T, void (*)(T*)>;
  mutable std::once_flag made_;
  mutable Owned record_{nullptr, nullptr};
};

}  // namespace tarno
