// Naming the language of a text with the whatlang crate, among the languages the caller allows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarno {

struct DetectedLanguage {
  std::string code;  // ISO 639-3, as the detector names it ("eng", "cat")
  double confidence = 0;
};

// None when the text is not UTF-8, no allowed code is known to the detector, or it cannot tell.
std::optional<DetectedLanguage> detect_language(std::string_view text,
                                                const std::vector<std::string>& allowed);

}  // namespace tarno
