/*
 * Turns encoded picture bytes into text with Tesseract. run_ocr sets the thread limits, decodes
 * the picture and asks the system engine first; a nullopt from it, meaning no language data for
 * the user, sends the same picture to the fallback slot, while a failure ends the run. Both paths
 * scale and flatten the picture through prepare and collect text through read_lines, but just the
 * fallback corrects the orientation and trims the result. The system engine is built anew for each
 * call; the fallback pair stays loaded in the slot, whose mutex covers loading, reading and
 * unloading.
 */
#include "text_recognition/recognizer.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "download/models_folder.h"

// The OpenMP runtime Tesseract links, declared here: clang tooling does not see GCC's omp.h.
extern "C" {
void omp_set_max_active_levels(int levels);
void omp_set_num_threads(int threads);
}

namespace tarno {

namespace {

constexpr const char* kDetectionFile = "text-detection.model";
constexpr const char* kRecognitionFile = "text-recognition.model";

struct ApiFree {
  void operator()(tesseract::TessBaseAPI* api) const {
    api->End();
    delete api;
  }
};
using Api = std::unique_ptr<tesseract::TessBaseAPI, ApiFree>;

// Tesseract's chatter (resolution guesses, "too few characters") goes nowhere; failures reach the
// caller as answers instead.
const std::vector<std::string> kQuietNames = {"debug_file"};
// Matched to the names by position, so the two lists must stay equally long.
const std::vector<std::string> kQuietValues = {"/dev/null"};

// Pictures carry no resolution Tesseract can use; screens are about 96 dots per inch.
constexpr int kAssumedDpi = 96;

void set_picture(tesseract::TessBaseAPI& api, const std::vector<std::uint8_t>& rgb,
                 std::uint32_t width, std::uint32_t height) {
  // Rows are packed without padding: 3 bytes a pixel, so a picture 1920 wide has 5760 bytes a
  // line.
  api.SetImage(rgb.data(), static_cast<int>(width), static_cast<int>(height), 3,
               static_cast<int>(width * 3));
  // Belongs after SetImage, as the resolution applies to the picture just set.
  api.SetSourceResolution(kAssumedDpi);
}

Outcome<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + path.string());
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("cannot read " + path.string());
  return data;
}

// Scaled (triangle filter) and composited picture, as Tesseract takes it.
struct Prepared {
  std::vector<std::uint8_t> rgb;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

Prepared prepare(const Image& image, const OcrContext& context) {
  const auto [w, h] = ocr_scaled_size(image.width, image.height, context.max_dimension);
  if (context.on_prepared) context.on_prepared(w, h);
  if (w == image.width && h == image.height) return {composite_over_white(image), w, h};
  return {composite_over_white(resize_exact(image, w, h)), w, h};
}

// The recognised lines in reading order, each without its line break, joined with "\n".
std::string read_lines(tesseract::TessBaseAPI& api) {
  std::string out;
  std::unique_ptr<tesseract::ResultIterator> lines(api.GetIterator());
  if (!lines) return out;
  bool first = true;
  do {
    // GetUTF8Text hands over an array made with new[], hence the array form of unique_ptr.
    std::unique_ptr<char[]> text(lines->GetUTF8Text(tesseract::RIL_TEXTLINE));
    // In a do-while, continue jumps to the Next call in the condition, so a skipped line still
    // moves the iterator on. A line a, an empty line and a line b come out as a and b with one
    // break between them.
    if (!text) continue;
    std::string line(text.get());
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    if (!first) out += '\n';
    out += line;
    first = false;
  } while (lines->Next(tesseract::RIL_TEXTLINE));
  return out;
}

std::string trim(std::string text) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.back())) text.pop_back();
  const auto start = std::find_if_not(text.begin(), text.end(), space);
  text.erase(text.begin(), start);
  return text;
}

// Orientation from the detection model when it is sure; 0 otherwise (too little text, say).
int detected_rotation(tesseract::TessBaseAPI& detection, const Prepared& picture) {
  set_picture(detection, picture.rgb, picture.width, picture.height);
  int degrees = 0;
  float confidence = 0;
  const char* script = nullptr;
  float script_confidence = 0;
  if (!detection.DetectOrientationScript(&degrees, &confidence, &script, &script_confidence)) {
    return 0;
  }
  // Tesseract's own margin for trusting an orientation.
  return confidence >= 7.0f ? degrees : 0;
}

Prepared rotated(const Prepared& picture, int degrees) {
  // `degrees` is how far the text is turned clockwise; turn it back.
  if (degrees != 90 && degrees != 180 && degrees != 270) return picture;
  Prepared out;
  // A quarter turn swaps the sides. At 90 degrees a picture 4 wide and 2 high becomes 2 wide and 4
  // high: pixel (3, 0) moves to (0, 0), and (0, 0) moves to (0, 3).
  const bool swap = degrees != 180;
  out.width = swap ? picture.height : picture.width;
  out.height = swap ? picture.width : picture.height;
  out.rgb.resize(picture.rgb.size());
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      std::uint32_t nx = 0;
      std::uint32_t ny = 0;
      if (degrees == 90) {
        nx = y;
        ny = picture.width - 1 - x;
      } else if (degrees == 180) {
        nx = picture.width - 1 - x;
        ny = picture.height - 1 - y;
      } else {
        nx = picture.height - 1 - y;
        ny = x;
      }
      std::copy_n(&picture.rgb[(std::size_t(y) * picture.width + x) * 3], 3,
                  &out.rgb[(std::size_t(ny) * out.width + nx) * 3]);
    }
  }
  return out;
}

}  // namespace

// A 20000 by 5000 picture with a maximum of 10000 gets the factor 0.5 and becomes 10000 by 2500.
std::pair<std::uint32_t, std::uint32_t> ocr_scaled_size(std::uint32_t width, std::uint32_t height,
                                                        std::uint32_t maximum) {
  if (width <= maximum && height <= maximum) return {width, height};
  const double factor = double(maximum) / std::max(width, height);
  auto side = [&](std::uint32_t v) {
    auto scaled = static_cast<std::uint32_t>(v * factor);
    // The lower bound keeps very thin pictures from vanishing: 40000 by 2 with a maximum of 10000
    // gets the factor 0.25, and its short side truncates to 0 and is raised to 1.
    return std::min(maximum, std::max<std::uint32_t>(1, scaled));
  };
  return {side(width), side(height)};
}

// A colour value of 100 at alpha 128 gives (12800 + 127 * 255) / 255 = 177; alpha 0 gives plain
// white and alpha 255 keeps the colour.
std::vector<std::uint8_t> composite_over_white(const Image& image) {
  std::vector<std::uint8_t> rgb(std::size_t(image.width) * image.height * 3);
  for (std::size_t i = 0, o = 0; i + 3 < image.rgba.size(); i += 4, o += 3) {
    const unsigned a = image.rgba[i + 3];
    for (int c = 0; c < 3; ++c) {
      rgb[o + c] = static_cast<std::uint8_t>((image.rgba[i + c] * a + (255 - a) * 255) / 255);
    }
  }
  return rgb;
}

bool ocr_models_present(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::is_regular_file(folder / kDetectionFile, error) &&
         std::filesystem::is_regular_file(folder / kRecognitionFile, error);
}

// Members are destroyed in reverse order, so both engines end before the buffers they were
// initialised from go away. Keep the data ahead of the engines.
struct OcrFallbackSlot::Engine {
  std::string detection_data;
  std::string recognition_data;
  Api detection;
  Api recognition;
};

// Defined here because the header just forward-declares Engine, and destroying the unique_ptr
// needs the full type.
OcrFallbackSlot::OcrFallbackSlot() = default;
OcrFallbackSlot::~OcrFallbackSlot() = default;

Outcome<std::string> OcrFallbackSlot::recognize(const OcrContext& context, const Image& image) {
  const std::filesystem::path& folder = context.fallback_folder;
  Prepared picture;
  try {
    // Scaling happens before the lock is taken, so it does not hold up another request that is
    // waiting for the engines.
    picture = prepare(image, context);
  } catch (const std::exception& e) {
    return fail(std::string("Unable to read image for OCR: ") + e.what());
  }
  std::lock_guard lock(mutex_);
  if (!engine_) {
    if (!ocr_models_present(folder)) {
      return fail("OCR models are missing from " + folder.string() + ".");
    }
    // Built in a local and moved into the slot at the end: each early return below drops the
    // half-built engine, leaves the slot empty and lets the next request try again.
    auto engine = std::make_unique<Engine>();
    auto detection = read_file(folder / kDetectionFile);
    if (!detection) return fail("Unable to load OCR detection model: " + detection.error());
    auto recognition = read_file(folder / kRecognitionFile);
    if (!recognition) return fail("Unable to load OCR recognition model: " + recognition.error());
    // Init gets pointers into these strings, so they move to their final place first.
    engine->detection_data = std::move(*detection);
    engine->recognition_data = std::move(*recognition);
    engine->detection.reset(new tesseract::TessBaseAPI());
    if (engine->detection->Init(engine->detection_data.data(),
                                static_cast<int>(engine->detection_data.size()), "osd",
                                tesseract::OEM_TESSERACT_ONLY, nullptr, 0, &kQuietNames,
                                &kQuietValues, false, nullptr) != 0) {
      return fail("Unable to load OCR detection model: not orientation data Tesseract can read");
    }
    engine->recognition.reset(new tesseract::TessBaseAPI());
    if (engine->recognition->Init(engine->recognition_data.data(),
                                  static_cast<int>(engine->recognition_data.size()), "eng",
                                  tesseract::OEM_LSTM_ONLY, nullptr, 0, &kQuietNames, &kQuietValues,
                                  false, nullptr) != 0) {
      return fail("Unable to load OCR recognition model: not language data Tesseract can read");
    }
    engine_ = std::move(engine);
  }
  if (!engine_) return fail("OCR engine was not initialized.");
  Outcome<std::string> result = fail("");
  try {
    const Prepared upright = rotated(picture, detected_rotation(*engine_->detection, picture));
    set_picture(*engine_->recognition, upright.rgb, upright.width, upright.height);
    if (engine_->recognition->Recognize(nullptr) != 0) {
      result = fail("OCR failed: Tesseract could not recognise the picture");
    } else {
      result = trim(read_lines(*engine_->recognition));
    }
  } catch (const std::exception& e) {
    result = fail(std::string("OCR failed: ") + e.what());
  }
  // Clear drops the picture and its results but keeps the models loaded. It runs after a caught
  // failure too, so the idle slot does not hold on to a picture.
  engine_->recognition->Clear();
  engine_->detection->Clear();
  // Taken at the end, so the idle time does not include the recognition itself.
  last_use_ = std::chrono::steady_clock::now();
  return result;
}

// The answer tells the caller whether to look again: false when the slot was already empty or has
// just been emptied.
bool OcrFallbackSlot::unload_if_idle(std::chrono::steady_clock::time_point now,
                                     std::chrono::seconds idle) {
  std::lock_guard lock(mutex_);
  if (engine_ && now - last_use_ >= idle) engine_.reset();
  return engine_ != nullptr;
}

// Waits for a recognition in progress, as that holds the same mutex until it returns.
void OcrFallbackSlot::unload() {
  std::lock_guard lock(mutex_);
  engine_.reset();
}

bool OcrFallbackSlot::loaded() const {
  std::lock_guard lock(mutex_);
  return engine_ != nullptr;
}

OcrFallbackSlot& ocr_fallback_slot() {
  // Never deleted, so no destructor runs at process exit while another thread may still be
  // reading.
  static OcrFallbackSlot* const slot = new OcrFallbackSlot();
  return *slot;
}

// threads and on_prepared are not given here and keep their defaults, one thread and no callback.
// The locale variables and the data folder are read again on each call.
OcrContext default_ocr_context() {
  return OcrContext{system_ocr_setup(process_env, system_tessdata_dir()), ocr_model_dir(),
                    &ocr_fallback_slot(), kOcrMaxDimension};
}

Outcome<std::optional<std::string>> recognize_text(const OcrContext& context, const Image& image) {
  const SystemOcrSetup& setup = context.system;
  // Answered before any engine is made; run_ocr takes it as the signal to use the fallback.
  if (setup.languages.empty()) return std::optional<std::string>();
  constexpr const char* kPrefix = "Text recognition could not read the picture: ";
  Api api(new tesseract::TessBaseAPI());
  const std::string data = setup.tessdata.string();
  if (api->Init(data.c_str(), setup.languages.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0,
                &kQuietNames, &kQuietValues, false) != 0) {
    return fail(std::string(kPrefix) + "the language data " + setup.languages +
                " could not be loaded");
  }
  const Prepared picture = prepare(image, context);
  set_picture(*api, picture.rgb, picture.width, picture.height);
  if (api->Recognize(nullptr) != 0) {
    return fail(std::string(kPrefix) + "Tesseract could not recognise the picture");
  }
  return std::optional<std::string>(read_lines(*api));
}

Outcome<std::string> run_ocr(std::span<const std::uint8_t> bytes, const OcrContext& context) {
  // Tesseract asks for its thread counts in the parallel regions themselves, so only the depth
  // of active parallelism (process-wide, and only Tesseract uses it) can hold it to one thread.
  if (context.threads <= 1) {
    omp_set_max_active_levels(0);
  } else {
    omp_set_max_active_levels(1);
    omp_set_num_threads(context.threads);
  }
  auto image = decode_image(bytes, kOcrMaxImagePixels);
  if (!image) return fail("Unable to decode image: " + image.error());
  auto system = recognize_text(context, *image);
  if (!system) return system.failure();
  // An empty text is an answer as well: a picture in which the system engine finds nothing is not
  // tried again with the fallback.
  if (system->has_value()) return std::move(**system);
  OcrFallbackSlot& slot = context.slot ? *context.slot : ocr_fallback_slot();
  return slot.recognize(context, *image);
}

}  // namespace tarno
