// The outcome of a blob operation: a value, or the sentence the command replies with.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tarno {

struct BlobError {
  std::string message;
};

template <typename T>
class BlobResult {
 public:
  BlobResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  BlobResult(BlobError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only when ok().
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }

  // Only when !ok().
  const std::string& error() const { return std::get<1>(state_).message; }

 private:
  std::variant<T, BlobError> state_;
};

// For operations that answer nothing but success.
struct BlobDone {};

}  // namespace tarno
