/*
 * Passes the allowed codes to the detector's C interface and turns its zero return into an empty
 * result.
 */
#include "ai_runtime/language_detection.h"

#include <tarno_text.h>

namespace tarno {

std::optional<DetectedLanguage> detect_language(std::string_view text,
                                                const std::vector<std::string>& allowed) {
  // These pointers borrow from the strings in `allowed`, which must stay unchanged until the
  // detector returns.
  std::vector<const char*> codes;
  codes.reserve(allowed.size());
  for (const auto& code : allowed) codes.push_back(code.c_str());
  char code[4] = {};
  double confidence = 0;
  if (tarno_detect_language(text.data(), text.size(), codes.data(), codes.size(), code,
                            &confidence) == 0) {
    return std::nullopt;
  }
  return DetectedLanguage{code, confidence};
}

}  // namespace tarno
