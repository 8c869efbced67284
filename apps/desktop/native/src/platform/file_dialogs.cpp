// The plain rules behind the file dialogs: the name a download is offered under and the folder
// it is offered in.
#include "platform/file_dialogs.h"

#include <sstream>

namespace tarno {

std::string safe_download_name(std::string_view suggested) {
  const auto slash = suggested.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);
  std::string name;
  name.reserve(base.size());
  for (const char c : base) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) continue;
    name.push_back(c);
  }
  const auto first = name.find_first_not_of(". ");
  name = first == std::string::npos ? std::string() : name.substr(first);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  return name.empty() ? "download" : name;
}

namespace {

// The value of XDG_DOWNLOAD_DIR="...", with "$HOME" expanded; empty when absent or unusable.
std::string configured_downloads(std::string_view user_dirs, std::string_view home) {
  std::istringstream lines{std::string(user_dirs)};
  std::string line;
  std::string found;
  while (std::getline(lines, line)) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
    if (line.compare(start, kKey.size(), kKey) != 0) continue;
    std::string value = line.substr(start + kKey.size());
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
      value.pop_back();
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) {
      if (home.empty()) continue;
      value = std::string(home) + value.substr(5);
    }
    // Only an absolute folder; "$HOME/" alone means the home folder itself.
    if (value.empty() || value.front() != '/') continue;
    found = value;
  }
  while (found.size() > 1 && found.back() == '/') found.pop_back();
  return found;
}

}  // namespace

std::string downloads_folder(std::string_view user_dirs, std::string_view home) {
  std::string configured = configured_downloads(user_dirs, home);
  if (!configured.empty()) return configured;
  if (home.empty()) return {};
  return std::string(home) + "/Downloads";
}

}  // namespace tarno
