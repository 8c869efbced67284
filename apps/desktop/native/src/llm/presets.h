// The language-model presets compiled into the program, and which one the user chose.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/outcome.h"

namespace tarno {

struct LlmPreset {
  std::string_view id;
  std::string_view label;
  std::string_view detail;
  std::string_view parameters;
  std::string_view file;    // below the models folder
  std::string_view url;     // below the build's model source
  std::string_view sha256;  // empty: no file is pinned for this preset in this build
  std::string_view license;
  std::uint64_t bytes = 0;
  std::uint64_t estimated_ram_bytes = 0;
};

inline constexpr const char* kSelectionFile = ".llm-selection";
inline constexpr const char* kPresetNotPinned = "This model is not available in this build yet.";

const std::array<LlmPreset, 3>& llm_presets();
// The first preset this build can download; what a user who never chose gets.
const LlmPreset& default_llm_preset();
// ".llm-selection" trimmed: "lite", "balanced" or "quality" exactly; any other content means
// balanced; no readable file means the default preset.
const LlmPreset& selected_llm_preset(const std::filesystem::path& root);
bool llm_model_installed(const std::filesystem::path& root, const LlmPreset& preset);
Outcome<const LlmPreset*> save_llm_selection(const std::filesystem::path& root,
                                             std::string_view id);
// The file name without its folder and without ".gguf".
std::string llm_model_id(const LlmPreset& preset);

}  // namespace tarno
