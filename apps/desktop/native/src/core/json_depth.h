// A guard for JSON text from other processes: the parser recurses per nesting level, so text
// nested deeper than a reader needs is refused before it is parsed.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarno {

// The depth at which readers of outside JSON stop, as common JSON readers do.
inline constexpr std::size_t kJsonDepthLimit = 128;

// Whether arrays and objects in `text` nest deeper than `limit`. Brackets inside strings do not
// count; the text need not be valid JSON.
bool json_nesting_exceeds(std::string_view text, std::size_t limit = kJsonDepthLimit);

}  // namespace tarno
