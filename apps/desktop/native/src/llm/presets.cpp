/*
 * Holds the fixed table of presets and maps the user's saved choice onto it. save_llm_selection
 * writes an id to a small file in the models folder, and selected_llm_preset reads that file on
 * each call, so a new choice takes effect without any cache to refresh. The presets handed out are
 * references or pointers into the static table and stay valid for the whole run.
 */
#include "llm/presets.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "download/models_folder.h"
#include "download/pinned_models.h"

namespace fs = std::filesystem;

namespace tarno {

namespace {

// Looks the path up at compile time. A miss yields an entry with an empty digest instead of an
// error, which the assertion below turns into a failed build.
constexpr PinnedModel pinned(std::string_view relative) {
  for (const auto& model : kPinnedModels)
    if (model.relative_path == relative) return model;
  return PinnedModel{relative, {}, 0, {}};
}

constexpr PinnedModel kLite = pinned("llm/SmolLM2-135M-Instruct.Q4_1.gguf");
static_assert(!kLite.sha256.empty(), "the lite preset's file must be in the pinned table");

// Lite is the one model this build pins; the other two keep their rows and have no digest, so
// their download ends at once with kPresetNotPinned.
constexpr std::array<LlmPreset, 3> kPresets = {{
    {"lite", "Lite", "Fastest and lightest; best for short rewrites", "SmolLM2 135M · Q4_1",
     kLite.relative_path, kLite.source_path, kLite.sha256, "Apache-2.0", kLite.bytes,
     // The worker's measured peak resident memory with a 4,096-token context: the mapped file,
     // the key-value cache and the runtime's buffers (about 287 MB).
     290'000'000},
    {"balanced", "Balanced", "Recommended balance of quality, memory, and speed",
     "Qwen 2.5 1.5B · Q4_K_M", "llm/qwen2.5-1.5b-instruct-q4_k_m.gguf",
     "/Qwen/Qwen2.5-1.5B-Instruct-GGUF/resolve/91cad51170dc346986eccefdc2dd33a9da36ead9/"
     "qwen2.5-1.5b-instruct-q4_k_m.gguf",
     "", "Apache-2.0", 1117320736, 2100000000},
    {"quality", "High fidelity", "Higher-precision weights; uses more memory and disk",
     "Qwen 2.5 1.5B · Q8_0", "llm/qwen2.5-1.5b-instruct-q8_0.gguf",
     "/Qwen/Qwen2.5-1.5B-Instruct-GGUF/resolve/91cad51170dc346986eccefdc2dd33a9da36ead9/"
     "qwen2.5-1.5b-instruct-q8_0.gguf",
     "", "Apache-2.0", 1894532128, 3000000000},
}};

// Returns a view into the caller's text. For "  lite\n" first is 2 and last is 5, so substr(2, 4)
// gives "lite"; blank text gives an empty view.
std::string_view trim(std::string_view text) {
  const char* space = " \t\r\n\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

}  // namespace

const std::array<LlmPreset, 3>& llm_presets() {
  return kPresets;
}

// With the table above this is lite, the first row with a digest. The last return serves only a
// table in which no row has one.
const LlmPreset& default_llm_preset() {
  for (const auto& preset : kPresets)
    if (!preset.sha256.empty()) return preset;
  return kPresets[1];
}

const LlmPreset& selected_llm_preset(const fs::path& root) {
  // An absent file and an empty one differ: the first gives the default preset, the second is read
  // as an unknown id and gives balanced.
  std::ifstream in(root / kSelectionFile, std::ios::binary);
  if (!in) return default_llm_preset();
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return default_llm_preset();
  const std::string stored = text.str();  // trim's view must not outlive the text it reads
  auto id = trim(stored);
  // The indexes rely on the row order of kPresets: lite, balanced, quality. Reordering the rows
  // means changing them here as well.
  if (id == "lite") return kPresets[0];
  if (id == "quality") return kPresets[2];
  return kPresets[1];
}

// Follows symbolic links and accepts any regular file, whatever its size or content. A folder at
// that path does not count.
bool llm_model_installed(const fs::path& root, const LlmPreset& preset) {
  struct stat info {};
  auto path = root / fs::path(preset.file);
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Outcome<const LlmPreset*> save_llm_selection(const fs::path& root, std::string_view id) {
  const LlmPreset* chosen = nullptr;
  // The id must match exactly, with no trimming, and is checked before anything is written, so an
  // unknown id leaves the earlier choice in place.
  for (const auto& preset : kPresets)
    if (preset.id == id) chosen = &preset;
  if (!chosen) return fail("Unknown transform model: " + std::string(id));
  if (auto error = create_private_dirs(root))
    return fail("Unable to create model directory: " + error.message());
  if (auto error = write_private_model_file(root / kSelectionFile, id))
    return fail("Unable to save transform model choice: " + error.message());
  return chosen;
}

std::string llm_model_id(const LlmPreset& preset) {
  std::string name = fs::path(preset.file).filename().string();
  // "llm/SmolLM2-135M-Instruct.Q4_1.gguf" becomes "SmolLM2-135M-Instruct.Q4_1". The size test
  // keeps a file named just ".gguf" from ending up with an empty id.
  if (name.size() > 5 && name.ends_with(".gguf")) name.resize(name.size() - 5);
  return name;
}

}  // namespace tarno
