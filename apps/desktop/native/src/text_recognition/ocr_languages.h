// Which languages the system's text recognition serves: the user's languages from the locale
// variables, the language data installed for Tesseract, and the tags the pages read.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarno {

// Reads an environment variable; null when unset. Tests pass a table.
using EnvReader = std::function<const char*(const char*)>;
const char* process_env(const char* name);

// Where Debian installs Tesseract's language data.
std::filesystem::path system_tessdata_dir();

// The user's languages in order of preference: each entry of LANGUAGE, then the first set of
// LC_ALL, LC_MESSAGES and LANG; "C" and "POSIX" name none. As Tesseract codes ("eng", "deu").
std::vector<std::string> user_ocr_languages(const EnvReader& env);
// Tesseract codes with a .traineddata file in `tessdata` (orientation and equation data left out),
// sorted.
std::vector<std::string> installed_ocr_languages(const std::filesystem::path& tessdata);
// "eng" -> "en", "chi_sim" -> "zh-Hans"; a code without a tag stays as it is.
std::string ocr_language_tag(std::string_view code);
// "de_DE.UTF-8" -> "deu"; none for a locale of no known language.
std::optional<std::string> ocr_language_of_locale(std::string_view locale);

// The system engine's setup: its data folder and the user's languages that have data there,
// joined with "+" as Tesseract takes them; empty when there is none (the engine is unavailable).
struct SystemOcrSetup {
  std::filesystem::path tessdata;
  std::string languages;
};
SystemOcrSetup system_ocr_setup(const EnvReader& env, const std::filesystem::path& tessdata);

}  // namespace tarno
