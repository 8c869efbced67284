// The body and headers of a raw-body command, after the dispatcher has checked them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarno::bridge {

struct RawRequest {
  std::vector<std::uint8_t> body;
  // Only headers that count: present with a value of visible ASCII (tab, 0x20 to 0x7E). Names
  // are lower case.
  std::map<std::string, std::string, std::less<>> headers;

  // The value of a header that counts; nothing when it is absent or does not count.
  std::optional<std::string_view> header(std::string_view name) const {
    const auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return std::string_view(it->second);
  }
  // True only when the header counts and equals `exact`, with case: "tarno-blob-overwrite" is on
  // only for "1", "tarno-blob-iv" is deterministic only for "deterministic".
  bool header_is(std::string_view name, std::string_view exact) const {
    const auto value = header(name);
    return value && *value == exact;
  }
};

}  // namespace tarno::bridge
