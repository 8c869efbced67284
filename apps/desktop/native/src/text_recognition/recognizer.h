// Reading the text in a picture with Tesseract: the system engine over the installed language
// data of the user's languages, and otherwise the fallback engine over the two files of the `ocr`
// model group, loaded once into a process-wide slot and dropped after five idle minutes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "clipboard/image.h"
#include "core/outcome.h"
#include "text_recognition/ocr_languages.h"

namespace tarno {

// Pictures larger than this on either side are scaled down before recognition.
inline constexpr std::uint32_t kOcrMaxDimension = 10'000;
// Larger pictures are refused from their header: the decoded picture (RGBA) stays within 512 MiB.
inline constexpr std::uint64_t kOcrMaxImagePixels = 512ull * 1024 * 1024 / 4;
inline constexpr std::chrono::seconds kOcrIdleUnload{300};

// The size a picture is recognised at: unchanged within `maximum`, else scaled by
// maximum / (larger side), each side truncated, at least 1 and at most `maximum`.
std::pair<std::uint32_t, std::uint32_t> ocr_scaled_size(std::uint32_t width, std::uint32_t height,
                                                        std::uint32_t maximum);
// RGB over white: c' = (c * a + (255 - a) * 255) / 255.
std::vector<std::uint8_t> composite_over_white(const Image& image);

bool ocr_models_present(const std::filesystem::path& folder);

class OcrFallbackSlot;

// What one recognition reads with: the engines, their data and how pictures are brought to them.
struct OcrContext {
  SystemOcrSetup system;
  std::filesystem::path fallback_folder;
  OcrFallbackSlot* slot = nullptr;
  std::uint32_t max_dimension = kOcrMaxDimension;
  // Tesseract's worker threads (process-wide). Its threads spin while they wait, so on a busy
  // desktop more than one costs the user far more than it saves (see the benchmark).
  int threads = 1;
  // Told the size each picture is read at, after scaling.
  std::function<void(std::uint32_t width, std::uint32_t height)> on_prepared;
};

// The fallback engine's slot: empty, or both models loaded, with the instant of last use.
class OcrFallbackSlot {
 public:
  OcrFallbackSlot();
  ~OcrFallbackSlot();
  // Reads the picture with the models of the context's fallback folder, scaled to its maximum.
  Outcome<std::string> recognize(const OcrContext& context, const Image& image);
  // Empties the slot when it has not been used for `idle` or longer; answers whether it is loaded.
  bool unload_if_idle(std::chrono::steady_clock::time_point now, std::chrono::seconds idle);
  // Empties the slot at once, so the next recognition reads the files again.
  void unload();
  bool loaded() const;

 private:
  struct Engine;
  mutable std::mutex mutex_;
  std::unique_ptr<Engine> engine_;
  std::chrono::steady_clock::time_point last_use_{};
};

// The one slot of the process.
OcrFallbackSlot& ocr_fallback_slot();

// The context of the running application: the user's languages, Debian's data, the models folder.
OcrContext default_ocr_context();

// Decodes the picture and reads it with the system engine, or the fallback when the system engine
// has no data for the user's languages.
Outcome<std::string> run_ocr(std::span<const std::uint8_t> bytes, const OcrContext& context);

// The system engine alone; an empty setup is answered with nullopt inside the outcome.
Outcome<std::optional<std::string>> recognize_text(const OcrContext& context, const Image& image);

}  // namespace tarno
