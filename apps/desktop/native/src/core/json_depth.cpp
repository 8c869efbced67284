// One pass over the bytes, tracking only strings and brackets.
#include "core/json_depth.h"

namespace tarno {

bool json_nesting_exceeds(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // The byte after a backslash is skipped whatever it is, so an escaped quote does not end the
      // string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A closer at depth 0 is ignored: the unsigned count would wrap, and the next opener would
      // go uncounted.
      --depth;
    }
  }
  return false;
}

}  // namespace tarno
