/*
 * Builds the AI status report and the power state from what the machine has at the moment of the
 * call, and registers the commands that return them. Both are plain structs whose defaults already
 * describe the fixed or unknown case, so the builders fill in only what they find out. The
 * encode_fields overloads then give each struct its names on the bridge.
 */
#include "ai_status/ai_status.h"

#include <system_error>

#include "bridge/handler.h"
#include "bridge/registry.h"
#include "download/models_folder.h"
#include "platform/power_status.h"

namespace tarno {

void encode_fields(bridge::ObjectWriter& out, const AiModelInfo& r) {
  out.field("embeddingModel", r.embedding_model)
      .field("embeddingDimensions", r.embedding_dimensions)
      .field("embeddingVersion", r.embedding_version)
      .field("embeddingLicense", r.embedding_license)
      .field("embeddingLanguages", r.embedding_languages)
      .field("embeddingLastUse", r.embedding_last_use)
      .field("provider", r.provider)
      .field("embeddings", r.embeddings)
      .field("classification", r.classification)
      .field("ocr", r.ocr)
      .field("ocrModel", r.ocr_model)
      .field("ocrRuntime", r.ocr_runtime)
      .field("ocrLicense", r.ocr_license)
      .field("ocrLanguages", r.ocr_languages)
      .field("ocrLastUse", r.ocr_last_use)
      .field("translation", r.translation)
      .field("translationModel", r.translation_model);
}

void encode_fields(bridge::ObjectWriter& out, const PowerState& r) {
  out.field("hasBattery", r.has_battery)
      .field("batteryPercent", r.battery_percent)
      .field("charging", r.charging);
}

// Recomputed on every call, with nothing cached, so a model added or removed shows in the next
// report.
AiModelInfo ai_model_info(const std::filesystem::path& embedding_dir, const OcrContext& ocr) {
  AiModelInfo info;
  std::error_code error;
  // The error_code overload makes a missing or unreadable path count as false instead of throwing.
  // Only the file's presence is checked; the model is not opened.
  info.embeddings = std::filesystem::is_regular_file(embedding_dir / "model_quantized.onnx", error);
  // Classification compares sentence vectors from the same embedding model, so it is available
  // exactly when embeddings are.
  info.classification = info.embeddings;
  // A system setup with at least one language wins; the fallback models are looked for only when
  // it has none.
  if (!ocr.system.languages.empty()) {
    info.ocr = true;
    info.ocr_model = "system-tesseract";
    info.ocr_runtime = "system";
    for (const auto& code : installed_ocr_languages(ocr.system.tessdata)) {
      info.ocr_languages.push_back(ocr_language_tag(code));
    }
  } else {
    info.ocr = ocr_models_present(ocr.fallback_folder);
    info.ocr_model = "fallback-text-detection-recognition";
    info.ocr_runtime = "fallback-engine";
    info.ocr_languages = {"eng"};
  }
  info.embedding_last_use = read_model_last_use("embeddings");
  info.ocr_last_use = read_model_last_use("ocr");
  return info;
}

// Starts from the struct's defaults (no battery, no percentage, charging) and returns them
// untouched when there is no reading.
PowerState ai_power_state(const PowerStatus* power) {
  PowerState state;
  const auto reading = power ? power->read() : std::nullopt;
  if (!reading) return state;
  // A battery counts only with a percentage from 0 to 100. A reading of 101 is reported as no
  // battery, with the percentage left empty and charging true.
  state.has_battery = reading->has_battery && reading->battery_percent &&
                      *reading->battery_percent >= 0 && *reading->battery_percent <= 100;
  if (state.has_battery)
    state.battery_percent = static_cast<std::uint32_t>(*reading->battery_percent);
  // This means mains power, not a rising charge: a battery at 40 percent off mains gives false,
  // and a full one on mains gives true.
  state.charging = !state.has_battery || reading->on_mains;
  return state;
}

void register_ai_status_commands(bridge::CommandRegistry& registry) {
  using namespace bridge;
  registry.register_handler("ai_model_info", with().run([](Services&) {
    return ai_model_info(embedding_model_dir(), default_ocr_context());
  }));
  registry.register_handler("ai_power_state", with().run([](Services& services) {
    return ai_power_state(services.power);
  }));
  registry.register_handler("ai_thermal_state",
                            with().run([](Services&) { return std::string("unknown"); }));
  registry.register_handler("apple_intelligence_status",
                            with().run([](Services&) { return std::string("unsupported"); }));
  // The return type is written out because the body only returns fail(...), which does not name a
  // success type.
  registry.register_handler(
      "apple_intelligence_classify",
      with(Arg<std::string>{"text"}).run([](Services&, std::string) -> Outcome<Done> {
        return fail("Apple Intelligence is unsupported on this platform.");
      }));
  registry.register_handler("apple_intelligence_transform",
                            with(Arg<std::string>{"id"}, Arg<std::string>{"system"},
                                 Arg<std::string>{"user"}, Arg<std::uint32_t>{"maxOutputTokens"})
                                .run([](Services&, std::string, std::string, std::string,
                                        std::uint32_t) -> Outcome<Done> {
                                  return fail("Apple Intelligence is only available on macOS.");
                                }));
  registry.register_handler("translate_text",
                            with(Arg<std::string>{"text"}, Arg<std::string>{"targetLanguage"})
                                .run([](Services&, std::string, std::string) -> Outcome<Done> {
                                  return fail("Desktop builds do not ship a translation runtime.");
                                }));
}

}  // namespace tarno
