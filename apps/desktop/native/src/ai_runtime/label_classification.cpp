/*
 * Gives a text up to three labels by comparing its embedding with one prototype vector per label,
 * and names its language when the detection is confident. Preparation needs no model and settles
 * bare links and very short texts; for the others it cuts an excerpt, whose embedding is scored
 * against each prototype before the best labels are picked. The prototypes are built by the first
 * classification that needs them and then reused. The command's path keeps them in the embedding
 * slot and does all model work inside one step of that slot, under its lock, while classify_with
 * takes both embedder and prototypes from its caller.
 */
#include "ai_runtime/label_classification.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <map>
#include <numeric>

#include "ai_runtime/language_detection.h"

namespace tarno {

// The order carries meaning: prototype i and score i belong to entry i, and pick_labels reads the
// name back by that index. suggested_type_of compares these names as text, so a rename has to be
// made there too. Prototypes already built do not follow a change of the phrasings until they are
// dropped.
const std::array<LabelSpec, 19> kClassificationLabels{{
    {"code",
     {"A snippet of source code written in a programming language.",
      "A function definition with variables, braces and a return value.",
      "Programming code from a software source file."}},
    {"shell",
     {"A terminal command line invocation to run in a shell.",
      "A command typed into a bash prompt with flags and arguments.",
      "A shell command such as git, npm, docker or curl."}},
    {"sql",
     {"A SQL database query selecting or updating rows in a table.",
      "SELECT statement querying columns from a database table.",
      "A database query written in SQL."}},
    {"config",
     {"Structured configuration data such as JSON, YAML, or environment variables.",
      "A JSON object of configuration keys and values.",
      "Settings and options for configuring an application."}},
    {"error",
     {"An error message, exception, or stack trace from a program that failed.",
      "A crash log showing an exception and the line that threw it.",
      "A program failure message with a stack trace."}},
    {"math",
     {"A mathematical formula, equation, or numeric calculation.",
      "An algebraic equation with an integral or a sum.",
      "A numeric calculation producing a result."}},
    {"finance",
     {"Money, prices, invoices, banking, taxes, or financial accounts.",
      "An invoice with an amount due and payment terms.",
      "A financial transaction, balance, or bank statement."}},
    {"travel",
     {"Travel plans, flights, hotel bookings, or itineraries.",
      "A flight reservation with a departure time, gate and seat.",
      "A hotel booking confirmation for an upcoming trip."}},
    {"shopping",
     {"A product listing, online shopping order, or delivery tracking.",
      "An order confirmation for a product that has shipped.",
      "A retail purchase with a price and a delivery date."}},
    {"recipe",
     {"A cooking recipe with ingredients and preparation steps.",
      "Instructions for cooking a dish, with an oven temperature.",
      "A list of ingredients and how to combine them."}},
    {"health",
     {"Health, medicine, symptoms, fitness, or medical appointments.",
      "Dosage instructions for taking a medication.",
      "A medical symptom, diagnosis, or prescription."}},
    {"legal",
     {"A legal contract, terms of service, license, or policy clause.",
      "A clause from a contract describing rights and obligations.",
      "Legal terms governing the use of a product."}},
    {"meeting",
     {"A meeting invitation, calendar event, or video call details.",
      "A scheduled call with a time and a conferencing link.",
      "A calendar invite for a meeting with colleagues."}},
    {"address",
     {"A physical street address or postal mailing location.",
      "A street name, city, postal code and country.", "A mailing address for delivering post."}},
    {"snippet",
     {"A reusable text snippet template for pasting later.",
      "A message template with placeholders or variables to fill in.",
      "Reusable canned text saved as a snippet."}},
    {"credentials",
     {"A password, API key, secret token, or login credential.",
      "An access key or secret used to authenticate to a service.",
      "A private token that grants access to an account."}},
    {"message",
     {"A personal conversational message written from one person to another.",
      "A casual chat message between friends making plans.",
      "An informal note written to someone you know."}},
    {"article",
     {"A news article, blog post, or long-form written prose.",
      "A journalist reporting on an event that happened.",
      "A paragraph of published news reporting."}},
    {"academic",
     {"Academic writing, scientific research, or a scholarly citation.",
      "A research paper reporting experimental results and accuracy.",
      "A scholarly abstract describing a scientific method."}},
}};

namespace {

// Prototypes and excerpt are unit vectors, so a score is a cosine between -1 and 1; a label below
// this is not given at all.
constexpr float kMinScore = 0.2f;
// How far a further label may fall behind the best one and still be given.
constexpr float kNearBest = 0.08f;
constexpr std::size_t kMaxLabels = 3;
// Fewer letters than this and no language is looked for.
constexpr std::size_t kMinLetters = 24;
constexpr double kMinLanguageConfidence = 0.9;
// Counted in code points, not bytes, so the cut never splits a UTF-8 sequence.
constexpr std::size_t kExcerptChars = 1200;
// Measured after trimming; a shorter excerpt is not embedded and gets no labels.
constexpr std::size_t kMinExcerptChars = 16;

// Several labels share one type: "sql" and "error" both suggest "code". A label not named here
// suggests nothing, and so would one renamed only in the table.
std::optional<std::string> suggested_type_of(std::string_view label) {
  if (label == "sql" || label == "code" || label == "shell" || label == "error" ||
      label == "config") {
    return "code";
  }
  if (label == "address") return "address";
  if (label == "snippet") return "snippet";
  if (label == "credentials") return "password";
  return std::nullopt;
}

// Reported by their two-letter code; the other allowed languages keep their three letters.
const std::map<std::string, std::string, std::less<>>& two_letter_codes() {
  static const std::map<std::string, std::string, std::less<>> codes{
      {"eng", "en"}, {"rus", "ru"}, {"cmn", "zh"}, {"spa", "es"}, {"por", "pt"}, {"ita", "it"},
      {"ben", "bn"}, {"fra", "fr"}, {"deu", "de"}, {"ukr", "uk"}, {"ara", "ar"}, {"hin", "hi"},
      {"jpn", "ja"}, {"heb", "he"}, {"pol", "pl"}, {"kor", "ko"}, {"nob", "nb"}, {"dan", "da"},
      {"swe", "sv"}, {"fin", "fi"}, {"tur", "tr"}, {"nld", "nl"}, {"hun", "hu"}, {"ces", "cs"},
      {"ell", "el"}, {"ron", "ro"}, {"vie", "vi"}, {"urd", "ur"}, {"tha", "th"}, {"ind", "id"}};
  return codes;
}

// Every language in the two-letter map is allowed, so an entry added there is detected as well;
// the list below adds those reported by three letters.
const std::vector<std::string>& allowed_languages() {
  static const std::vector<std::string> allowed = [] {
    std::vector<std::string> out;
    for (const auto& [three, two] : two_letter_codes()) out.push_back(three);
    for (const char* code : {"epo", "kat", "yid", "amh", "jav", "bul", "bel", "mar", "kan", "slv",
                             "hrv", "srp", "mkd", "lit", "lav", "est", "tam", "guj", "uzb", "pan",
                             "aze", "tel", "pes", "mal", "ori", "mya", "nep", "sin", "khm", "tuk",
                             "aka", "zul", "sna", "afr", "lat", "slk", "cat", "tgl", "hye"}) {
      out.emplace_back(code);
    }
    return out;
  }();
  return allowed;
}

// Code points of UTF-8 text; an ill-formed byte reads as U+FFFD.
std::vector<UChar32> code_points(std::string_view text) {
  std::vector<UChar32> out;
  // Enough for any text, since each code point takes at least one byte.
  out.reserve(text.size());
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c = 0;
    // Moves `i` past what it read and sets a negative `c` for ill-formed input, so the loop always
    // advances.
    U8_NEXT(text.data(), i, length, c);
    out.push_back(c < 0 ? 0xFFFD : c);
  }
  return out;
}

// Encodes the points in [from, to). Four bytes hold the longest UTF-8 sequence; a value that
// cannot be encoded is left out rather than ending the text.
std::string utf8_of(const std::vector<UChar32>& points, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    char buffer[4];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(buffer, n, 4, points[i], error);
    if (!error) out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// [from, to) of `points` without Unicode white space at either end.
std::pair<std::size_t, std::size_t> trimmed(const std::vector<UChar32>& points, std::size_t from,
                                            std::size_t to) {
  while (from < to && u_isUWhiteSpace(points[from])) ++from;
  while (to > from && u_isUWhiteSpace(points[to - 1])) --to;
  return {from, to};
}

// Expects a range already trimmed: white space anywhere in it makes it ordinary text, so a link
// followed by a remark is still classified.
bool is_bare_link(const std::vector<UChar32>& points, std::size_t from, std::size_t to) {
  if (from == to) return false;
  for (std::size_t i = from; i < to; ++i) {
    if (u_isUWhiteSpace(points[i])) return false;
  }
  const std::string head = utf8_of(points, from, std::min(to, from + 8));
  return head.starts_with("http://") || head.starts_with("https://") || head.starts_with("www.");
}

}  // namespace

// Scores of 0.50, 0.45 and 0.40 give two labels: 0.45 is 0.05 behind the best and stays, 0.40 is
// 0.10 behind and goes. When no score reaches 0.2 the result comes back without labels.
ClassifyResult pick_labels(const std::vector<float>& scores) {
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < scores.size() && i < kClassificationLabels.size(); ++i) {
    if (scores[i] >= kMinScore) kept.push_back(i);
  }
  // Stable, so labels with equal scores keep the order of the table.
  std::stable_sort(kept.begin(), kept.end(),
                   [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
  ClassifyResult result;
  if (kept.empty()) return result;
  const float best = scores[kept.front()];
  for (const auto i : kept) {
    // The scores descend from here on, so the first one too far behind ends the search.
    if (result.labels.size() == kMaxLabels || best - scores[i] > kNearBest) break;
    result.labels.emplace_back(kClassificationLabels[i].name);
  }
  result.confidence = best;
  // Only the best label decides. With "message" first and "code" second, no type is suggested.
  if (auto type = suggested_type_of(result.labels.front())) {
    result.suggested_type = std::move(type);
    result.suggested_type_confidence = best;
  }
  return result;
}

// Empty when the text has too few letters, when no language is named, or when the confidence is
// under 0.9. Letters are counted by code point, so 24 Cyrillic letters pass just as 24 Latin ones
// do, though they take 48 bytes.
std::optional<std::string> source_language_of(std::string_view text) {
  std::size_t letters = 0;
  for (const UChar32 c : code_points(text)) {
    const bool ascii_letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Below 170 the only alphabetic code points are the ASCII letters, so the Unicode lookup is
    // needed only from there on.
    if (ascii_letter || (c >= 170 && u_isUAlphabetic(c))) ++letters;
  }
  if (letters < kMinLetters) return std::nullopt;
  const auto detected = detect_language(text, allowed_languages());
  if (!detected || detected->confidence < kMinLanguageConfidence) return std::nullopt;
  const auto& two = two_letter_codes();
  // "deu" is answered as "de", while "kat" is not in the map and stays as it is.
  if (auto it = two.find(detected->code); it != two.end()) return it->second;
  return detected->code;
}

namespace {

// Steps that need no model: a bare link or a short text is answered here; otherwise the excerpt
// to embed comes back beside the language.
struct PreparedText {
  ClassifyResult answer;
  std::optional<std::string> excerpt;
};

// A bare link returns at once with an empty answer: no labels, no language, no excerpt. For other
// texts the language is judged on the whole text, but the labels only on its first 1200 code
// points.
PreparedText prepare_classification(std::string_view text) {
  const auto points = code_points(text);
  const auto [from, to] = trimmed(points, 0, points.size());
  PreparedText prepared;
  if (is_bare_link(points, from, to)) return prepared;
  prepared.answer.source_language = source_language_of(text);
  // Cut first and trimmed afterwards, so white space left at the cut goes too and the excerpt can
  // be shorter than the limit.
  const auto [excerpt_from, excerpt_to] =
      trimmed(points, 0, std::min(points.size(), kExcerptChars));
  if (excerpt_to - excerpt_from >= kMinExcerptChars) {
    prepared.excerpt = utf8_of(points, excerpt_from, excerpt_to);
  }
  return prepared;
}

Outcome<ClassifyResult> label_excerpt(const std::string& excerpt,
                                      std::optional<std::string> language, const EmbedOne& embed,
                                      std::optional<std::vector<Embedding>>& prototypes) {
  // The first call pays for this: 19 labels with three phrasings each make 57 embeddings before
  // the excerpt's own. Later calls embed only the excerpt.
  if (!prototypes) {
    // Collected in a local and handed over only when complete. A phrasing that fails leaves
    // `prototypes` empty, so the next call starts again instead of scoring against a partial set.
    std::vector<Embedding> built;
    for (const auto& label : kClassificationLabels) {
      Embedding sum;
      for (const auto phrasing : label.phrasings) {
        auto vector = embed(phrasing);
        if (!vector) return vector.failure();
        if (sum.empty()) {
          sum = std::move(*vector);
        } else {
          for (std::size_t i = 0; i < sum.size() && i < vector->size(); ++i) sum[i] += (*vector)[i];
        }
      }
      // The sum is not divided by the number of phrasings: normalizing removes the length anyway,
      // and the sum points the same way as the mean.
      auto normal = normalize_embedding(std::move(sum));
      if (!normal) return normal.failure();
      built.push_back(std::move(*normal));
    }
    prototypes = std::move(built);
  }
  auto vector = embed(excerpt);
  if (!vector) return vector.failure();
  std::vector<float> scores;
  // One score per prototype, pushed in table order, as pick_labels expects.
  for (const auto& prototype : *prototypes) {
    float dot = 0;
    for (std::size_t i = 0; i < prototype.size() && i < vector->size(); ++i) {
      dot += prototype[i] * (*vector)[i];
    }
    scores.push_back(dot);
  }
  auto picked = pick_labels(scores);
  picked.source_language = std::move(language);
  return picked;
}

}  // namespace

// `embed` is not called when preparation settles the text. `prototypes` is filled on first need
// and reused afterwards, so it must come from the same model as `embed`; vectors of two models
// cannot be compared.
Outcome<ClassifyResult> classify_with(std::string_view text, const EmbedOne& embed,
                                      std::optional<std::vector<Embedding>>& prototypes) {
  auto prepared = prepare_classification(text);
  if (!prepared.excerpt) return prepared.answer;
  return label_excerpt(*prepared.excerpt, prepared.answer.source_language, embed, prototypes);
}

Outcome<ClassifyResult> classify_with_label_prototypes(const std::filesystem::path& folder,
                                                       std::string_view text, const Clock& clock) {
  // Done before entering the slot, so a link or a short text neither loads the model nor waits for
  // another inference.
  auto prepared = prepare_classification(text);
  if (!prepared.excerpt) return prepared.answer;
  // A step can return only an Embedding, so the classification leaves through this captured
  // variable.
  Outcome<ClassifyResult> answer = fail("");
  auto& slot = embedding_slot();
  // The slot's lock is held in here. The lambda therefore calls embed_tokens on the given runtime;
  // embed_text would try to take the same lock again and never return.
  auto ran = slot.run(folder, clock, [&](EmbeddingRuntime& runtime) -> Outcome<Embedding> {
    answer = label_excerpt(
        *prepared.excerpt, prepared.answer.source_language,
        [&](std::string_view one) { return embed_tokens(runtime, one); }, slot.prototypes_locked());
    if (!answer) return answer.failure();
    // An empty vector just tells the slot that the step succeeded; nothing reads it.
    return Embedding{};
  });
  // Must be looked at before `answer`: if the model could not be loaded, the step never ran and
  // `answer` still holds its blank starting failure.
  if (!ran) return ran.failure();
  return answer;
}

}  // namespace tarno

namespace tarno::bridge {

// The keys are part of the reply and are spelled differently from the struct's members, so
// renaming a member must not change them. The provider is a constant, sent also with answers that
// needed no model.
void encode_fields(ObjectWriter& out, const ClassifyResult& r) {
  out.field("labels", r.labels);
  out.field("confidence", r.confidence);
  out.field("suggestedType", r.suggested_type);
  out.field("suggestedTypeConfidence", r.suggested_type_confidence);
  out.field("sourceLanguage", r.source_language);
  out.field("provider", std::string_view("onnxruntime"));
}

}  // namespace tarno::bridge
