// The AI status report the pages decide their features from, the power and thermal state the job
// queue reads, and the commands of other platforms' system models, which refuse here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text_recognition/recognizer.h"

namespace tarno {

class PowerStatus;

namespace bridge {
class CommandRegistry;
class ObjectWriter;
}  // namespace bridge

struct AiModelInfo {
  std::string embedding_model = "sentence-transformers/all-MiniLM-L6-v2";
  std::uint32_t embedding_dimensions = 384;
  std::string embedding_version = "751bff37182d3f1213fa05d7196b954e230abad9";
  std::string embedding_license = "Apache-2.0";
  std::vector<std::string> embedding_languages = {"en"};
  std::optional<std::uint64_t> embedding_last_use;
  std::string provider = "onnxruntime";
  bool embeddings = false;
  bool classification = false;
  bool ocr = false;
  std::string ocr_model;
  std::string ocr_runtime;
  std::string ocr_license = "Apache-2.0";
  std::vector<std::string> ocr_languages;
  std::optional<std::uint64_t> ocr_last_use;
  bool translation = false;
  std::string translation_model = "mlkit-runtime-managed-mobile/none-desktop";
};

struct PowerState {
  bool has_battery = false;
  std::optional<std::uint32_t> battery_percent;
  bool charging = true;
};

void encode_fields(bridge::ObjectWriter& out, const AiModelInfo& r);
void encode_fields(bridge::ObjectWriter& out, const PowerState& r);

// From the disk (model files, stamps) and the text-recognition setup; never fails.
AiModelInfo ai_model_info(const std::filesystem::path& embedding_dir, const OcrContext& ocr);
// Unknown (no reader, or nothing readable) is a machine on mains without a battery.
PowerState ai_power_state(const PowerStatus* power);

// ai_model_info, ai_power_state, ai_thermal_state, apple_intelligence_status,
// apple_intelligence_classify, apple_intelligence_transform and translate_text.
void register_ai_status_commands(bridge::CommandRegistry& registry);

}  // namespace tarno
