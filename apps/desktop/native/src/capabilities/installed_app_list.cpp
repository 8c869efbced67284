// Desktop entries to {name, identifier}.
#include "capabilities/installed_app_list.h"

#include <algorithm>
#include <filesystem>

#include "os_integration/programs.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;

// Turns desktop entries into pairs of display name and program file name. The program comes from
// TryExec or is cut out of the Exec line, is looked up on the path list when it is a bare name,
// and is followed through links. Sorting then puts equal pairs side by side, which the removal of
// duplicates depends on.
bool is_space(char c) {
  return c == ' ' || c == '\t';
}

// The words of an Exec value: runs of non-space, or double-quoted with \" \` \$ \\ escaped.
std::vector<std::string> exec_words(std::string_view exec, std::size_t wanted) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (words.size() < wanted) {
    while (at < exec.size() && is_space(exec[at])) ++at;
    if (at >= exec.size()) break;
    std::string word;
    if (exec[at] == '"') {
      for (++at; at < exec.size() && exec[at] != '"'; ++at) {
        // Drops the backslash and takes the next character as it stands, so an escaped quote does
        // not end the word. A backslash that is the very last character is kept.
        if (exec[at] == '\\' && at + 1 < exec.size()) ++at;
        word.push_back(exec[at]);
      }
      // Steps over the closing quote. If the quote was not closed, `at` ends one past the size,
      // which the >= test above allows for.
      ++at;
    } else {
      while (at < exec.size() && !is_space(exec[at])) word.push_back(exec[at++]);
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::string file_name(const std::string& path) {
  return fs::path(path).filename().string();
}

}  // namespace

std::string exec_program(std::string_view exec) {
  // `env` takes options and assignments before the program; a handful of words is plenty.
  const std::vector<std::string> words = exec_words(exec, 16);
  std::size_t i = 0;
  if (i < words.size() && file_name(words[i]) == "env") {
    ++i;
    while (i < words.size() &&
           (words[i].starts_with("-") || words[i].find('=') != std::string::npos)) {
      // These two take the next word as their value.
      const bool takes_value =
          words[i] == "-u" || words[i] == "--unset" || words[i] == "-C" || words[i] == "--chdir";
      // In `env -u LANG A=1 edit`, -u and LANG go together, then A=1, which leaves edit; with
      // single steps LANG would pass for the program. `i` may run past the end, so the return
      // checks it.
      i += takes_value ? 2 : 1;
    }
  }
  return i < words.size() ? words[i] : std::string();
}

std::string program_identifier(const InstalledApp& app, const std::string& path_list) {
  std::string program = app.try_exec.empty() ? exec_program(app.exec) : app.try_exec;
  if (program.empty()) return {};
  if (program.find('/') == std::string::npos) {
    if (auto found = find_program(program, path_list)) program = *found;
  }
  // A bare name that was not found stays relative, and resolving it would start from the current
  // folder, so it is used as it is.
  if (!fs::path(program).is_absolute()) return file_name(program);
  std::error_code ec;
  const fs::path real = fs::canonical(program, ec);
  return ec ? file_name(program) : real.filename().string();
}

std::vector<InstalledAppEntry> installed_app_list(const std::vector<InstalledApp>& apps,
                                                  const std::string& path_list) {
  std::vector<InstalledAppEntry> out;
  for (const InstalledApp& app : apps) {
    if (!app.shown || app.name.empty()) continue;
    std::string identifier = program_identifier(app, path_list);
    if (identifier.empty()) continue;
    out.push_back({app.name, std::move(identifier)});
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace tarno
