// Topic labels, a suggested clip type and the language of a text: the text's sentence vector
// against one prototype per label, built from three phrasings with the same model.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_runtime/embedding_runtime.h"
#include "bridge/encode.h"
#include "core/clock.h"
#include "core/outcome.h"

namespace tarno {

struct LabelSpec {
  std::string_view name;
  std::array<std::string_view, 3> phrasings;
};
extern const std::array<LabelSpec, 19> kClassificationLabels;

struct ClassifyResult {
  std::vector<std::string> labels;
  std::optional<float> confidence;
  std::optional<std::string> suggested_type;
  std::optional<float> suggested_type_confidence;
  std::optional<std::string> source_language;
};

// At most three labels scoring 0.2 or more and within 0.08 of the best, best first (ties keep
// table order), with the first one's suggested type.
ClassifyResult pick_labels(const std::vector<float>& scores);

// The language code reported for `text`, or none: 24 letters at least, confidence 0.9 at least.
std::optional<std::string> source_language_of(std::string_view text);

// The whole classification with `embed` standing for the model (it runs under the slot's lock in
// the product); the prototypes are built into `prototypes` when it is empty.
using EmbedOne = std::function<Outcome<Embedding>(std::string_view)>;
Outcome<ClassifyResult> classify_with(std::string_view text, const EmbedOne& embed,
                                      std::optional<std::vector<Embedding>>& prototypes);

// The slot's runtime for `folder`.
Outcome<ClassifyResult> classify_with_label_prototypes(const std::filesystem::path& folder,
                                                       std::string_view text, const Clock& clock);

}  // namespace tarno

namespace tarno::bridge {
void encode_fields(ObjectWriter& out, const ClassifyResult& r);
}  // namespace tarno::bridge
