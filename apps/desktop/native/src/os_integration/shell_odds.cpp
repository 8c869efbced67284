// Device name, network settings, intent inbox and the path comparison key.
#include "os_integration/shell_odds.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/utf8.h"
#include "os_integration/programs.h"

namespace tarno {
namespace {

// Independent helpers without shared state: they find the device's name, start a network settings
// program, delete an inbox file and build a key for comparing paths. computer_name collects the
// two possible sources and leaves the choice to computer_name_from, which depends on its arguments
// alone. The name and the path key share one trim, which knows six ASCII characters whatever the
// locale and so never cuts into a multi-byte UTF-8 character.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> computer_name_from(const std::optional<std::string>& variable,
                                              const std::optional<std::string>& host_name) {
  // A set variable decides, even a blank one: the pages then fall back to their own default.
  const std::optional<std::string>& source = variable ? variable : host_name;
  if (!source || !is_valid_utf8(*source)) return std::nullopt;
  const std::string_view name = trim(*source);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> computer_name() {
  std::optional<std::string> variable;
  if (const char* value = std::getenv("COMPUTERNAME")) variable = value;
  std::optional<std::string> host;
  char buffer[HOST_NAME_MAX + 1] = {};
  // One byte less than the zeroed buffer is offered, so the text stays terminated even if a long
  // name is cut.
  if (::gethostname(buffer, sizeof buffer - 1) == 0) host = buffer;
  return computer_name_from(variable, host);
}

bool open_network_settings(const std::string& path_list) {
  for (const auto& candidate : kNetworkSettingsPrograms) {
    const auto program = find_program(candidate[0], path_list);
    if (!program) continue;
    std::vector<std::string> argv{*program};
    if (candidate[1] != nullptr) argv.emplace_back(candidate[1]);
    // The first program found settles the answer: if it fails to start, the later ones are not
    // tried.
    return start_detached(argv);
  }
  return false;
}

bool acknowledge_intent_request(const std::filesystem::path& inbox, const std::string& file) {
  const std::filesystem::path name(file);
  // For "a/b.json" the last component is "b.json", which differs from the input, so the name is
  // refused.
  if (file.empty() || name.filename().string() != file || file == "." || file == "..") {
    return false;
  }
  if (!is_valid_utf8(file) || file.size() <= 4 || !file.ends_with(".json")) return false;
  std::error_code ec;
  // remove answers false without an error when the file is absent, so acknowledging the same file
  // twice gives true, then false.
  return std::filesystem::remove(inbox / name, ec) && !ec;
}

std::string path_compare_key(std::string_view path) {
  std::string slashed(trim(path));
  for (char& c : slashed) {
    if (c == '/') c = '\\';
  }
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(slashed);
  // The root locale keeps the key the same for every user language; Turkish rules would turn "I"
  // into a dotless letter. " C:/Data " becomes "c:\data".
  text.toLower(icu::Locale::getRoot());
  std::string key;
  text.toUTF8String(key);
  return key;
}

}  // namespace tarno
