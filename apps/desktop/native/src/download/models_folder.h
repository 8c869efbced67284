// The models folder: where it is, its three groups, the relative-path rule, the last-use stamps
// and the small reports the pages read. Nothing is kept in memory; every call looks at the disk.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/outcome.h"

namespace tarno {

inline constexpr std::array<std::string_view, 3> kModelGroups = {"embeddings", "ocr", "llm"};

// The eight support files, in the order the install status counts them.
inline constexpr std::array<std::string_view, 8> kRequiredModelFiles = {
    "embeddings/all-MiniLM-L6-v2/model_quantized.onnx",
    "embeddings/all-MiniLM-L6-v2/tokenizer.json",
    "embeddings/all-MiniLM-L6-v2/tokenizer_config.json",
    "embeddings/all-MiniLM-L6-v2/special_tokens_map.json",
    "embeddings/release.json",
    "ocr/fallback/text-detection.model",
    "ocr/fallback/text-recognition.model",
    "ocr/fallback/model.json",
};

inline constexpr const char* kInvalidModelPath = "Invalid model file path.";

// ${XDG_DATA_HOME:-~/.local/share}/com.tarno.desktop/models; without a home folder, the
// development folder .tarno-models/models under the source tree. Not created here.
std::filesystem::path models_root_dir();

// Creates `folder` and its missing parents below the models folder, each new one private (0700).
std::error_code create_private_dirs(const std::filesystem::path& folder);

// Backslashes become slashes; absolute paths, drives ("C:", "C:\"), a leading separator and any
// ".." component are refused with kInvalidModelPath. The empty path names the folder itself.
Outcome<std::string> validate_model_relative_path(std::string_view relative);

// Byte total of the files below `folder`; links count by their own size and are not followed.
// Unreadable entries are skipped; a folder that cannot be listed counts 0.
std::uint64_t directory_size(const std::filesystem::path& folder);

// The packaged copy of `relative` beside the executable (share/tarno/<relative>) when it exists,
// else the source tree's copy. The result need not exist.
std::filesystem::path resource_model_dir(std::string_view relative);
std::filesystem::path embedding_model_dir();
std::filesystem::path ocr_model_dir();

// Last-use stamps under usage/: milliseconds since 1970, no line feed. Writing never fails.
void record_model_use(std::string_view stamp);
std::optional<std::uint64_t> read_model_last_use(std::string_view stamp);
// The stamp rule alone: trimmed, one optional "+", decimal digits that fit 64 bits.
std::optional<std::uint64_t> parse_model_stamp(std::string_view text);

struct ModelInstallStatus {
  std::string root;
  bool installed = false;
  std::uint32_t installed_files = 0;
  std::uint32_t required_files = 8;
  std::optional<std::string> installed_release;
};

struct ModelGroupSizes {
  std::uint64_t embeddings = 0;
  std::uint64_t ocr = 0;
  std::uint64_t llm = 0;
};

struct ModelDiskUsage {
  std::string root;
  ModelGroupSizes groups;
};

ModelInstallStatus model_install_status(const std::filesystem::path& root);
ModelDiskUsage model_disk_usage(const std::filesystem::path& root);
// Writes `bytes` to `path` as a private file (0600), replacing its content.
std::error_code write_private_model_file(const std::filesystem::path& path, std::string_view bytes);
// Writes a small text file (a manifest) below `root`, private, replacing what was there.
Status write_model_file(const std::filesystem::path& root, std::string_view relative,
                        std::string_view contents);

}  // namespace tarno
