/*
 * Works out which language data the system engine should load. system_ocr_setup is where the parts
 * meet: user_ocr_languages turns the locale variables into Tesseract codes,
 * installed_ocr_languages lists the data files, and the codes found in both are joined. The
 * environment comes in as a function and the folder as a path, so a caller can swap either one.
 */
#include "text_recognition/ocr_languages.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace tarno {

namespace {

// The table is read both ways and the first match wins, so row order matters: nb, nn and no all
// give nor, and nor gives back nb, the earliest of the three.
struct LanguagePair {
  std::string_view tag;   // BCP 47
  std::string_view code;  // Tesseract
};

// The languages Debian packages Tesseract data for that desktop locales commonly name.
constexpr LanguagePair kLanguages[] = {
    {"af", "afr"},          {"ar", "ara"}, {"az", "aze"}, {"be", "bel"}, {"bg", "bul"},
    {"bn", "ben"},          {"ca", "cat"}, {"cs", "ces"}, {"cy", "cym"}, {"da", "dan"},
    {"de", "deu"},          {"el", "ell"}, {"en", "eng"}, {"eo", "epo"}, {"es", "spa"},
    {"et", "est"},          {"eu", "eus"}, {"fa", "fas"}, {"fi", "fin"}, {"fr", "fra"},
    {"ga", "gle"},          {"gl", "glg"}, {"gu", "guj"}, {"he", "heb"}, {"hi", "hin"},
    {"hr", "hrv"},          {"hu", "hun"}, {"hy", "hye"}, {"id", "ind"}, {"is", "isl"},
    {"it", "ita"},          {"ja", "jpn"}, {"ka", "kat"}, {"kk", "kaz"}, {"km", "khm"},
    {"kn", "kan"},          {"ko", "kor"}, {"lt", "lit"}, {"lv", "lav"}, {"mk", "mkd"},
    {"ml", "mal"},          {"mr", "mar"}, {"ms", "msa"}, {"mt", "mlt"}, {"nb", "nor"},
    {"ne", "nep"},          {"nl", "nld"}, {"nn", "nor"}, {"no", "nor"}, {"pa", "pan"},
    {"pl", "pol"},          {"pt", "por"}, {"ro", "ron"}, {"ru", "rus"}, {"sk", "slk"},
    {"sl", "slv"},          {"sq", "sqi"}, {"sr", "srp"}, {"sv", "swe"}, {"sw", "swa"},
    {"ta", "tam"},          {"te", "tel"}, {"th", "tha"}, {"tl", "tgl"}, {"tr", "tur"},
    {"uk", "ukr"},          {"ur", "urd"}, {"uz", "uzb"}, {"vi", "vie"}, {"zh-Hans", "chi_sim"},
    {"zh-Hant", "chi_tra"},
};

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values other than EOF, which a plain char holding a byte
  // above 127 can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

const char* process_env(const char* name) {
  return std::getenv(name);
}

std::filesystem::path system_tessdata_dir() {
  return "/usr/share/tesseract-ocr/5/tessdata";
}

// zh_TW.UTF-8 is cut to zh_tw, split into zh and tw, and gives chi_tra; zh_CN gives chi_sim. For
// other languages the territory is ignored, so pt_BR gives por.
std::optional<std::string> ocr_language_of_locale(std::string_view locale) {
  // language[_territory][.codeset][@modifier]
  const auto cut = locale.find_first_of(".@");
  const std::string base = lower(locale.substr(0, cut));
  if (base.empty() || base == "c" || base == "posix") return std::nullopt;
  const auto underscore = base.find_first_of("_-");
  const std::string language = base.substr(0, underscore);
  const std::string territory = underscore == std::string::npos ? "" : base.substr(underscore + 1);
  // Chinese has to be settled before the table: its rows carry a script in mixed case, which a
  // lowercased language never equals.
  if (language == "zh") {
    const bool traditional =
        territory == "tw" || territory == "hk" || territory == "mo" || territory == "hant";
    return std::string(traditional ? "chi_tra" : "chi_sim");
  }
  for (const auto& pair : kLanguages) {
    if (pair.tag == language) return std::string(pair.code);
  }
  return std::nullopt;
}

// With LANGUAGE=de:en_GB:de and LANG=fr_FR.UTF-8 the answer is deu, eng, fra: a repeat is dropped
// and the first place is kept.
std::vector<std::string> user_ocr_languages(const EnvReader& env) {
  std::vector<std::string> out;
  auto add = [&](std::string_view locale) {
    if (auto code = ocr_language_of_locale(locale)) {
      if (std::find(out.begin(), out.end(), *code) == out.end()) out.push_back(*code);
    }
  };
  if (const char* list = env("LANGUAGE"); list && *list) {
    std::string_view rest(list);
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      add(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = env(name); value && *value) {
      add(value);
      // The first non-empty variable decides even when it names no language: LC_ALL=C adds
      // nothing, and LANG is not looked at.
      break;
    }
  }
  return out;
}

std::vector<std::string> installed_ocr_languages(const std::filesystem::path& tessdata) {
  std::vector<std::string> out;
  std::error_code error;
  // A missing folder sets the error and yields no entries, so the answer is an empty list.
  for (const auto& entry : std::filesystem::directory_iterator(tessdata, error)) {
    if (entry.path().extension() != ".traineddata") continue;
    const auto code = entry.path().stem().string();
    if (code == "osd" || code == "equ") continue;
    if (!entry.is_regular_file(error)) continue;
    out.push_back(code);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string ocr_language_tag(std::string_view code) {
  for (const auto& pair : kLanguages) {
    if (pair.code == code) return std::string(pair.tag);
  }
  return std::string(code);
}

// The user's order is kept: deu, eng, fra with just eng and fra installed gives eng+fra.
SystemOcrSetup system_ocr_setup(const EnvReader& env, const std::filesystem::path& tessdata) {
  SystemOcrSetup setup{tessdata, ""};
  const auto installed = installed_ocr_languages(tessdata);
  for (const auto& code : user_ocr_languages(env)) {
    if (std::find(installed.begin(), installed.end(), code) == installed.end()) continue;
    if (!setup.languages.empty()) setup.languages += "+";
    setup.languages += code;
  }
  return setup;
}

}  // namespace tarno
